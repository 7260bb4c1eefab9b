// The module simulator over its pty, opened as a plain serial device: PDU-mode framing
// (TS 27.005 3.4), long SMS parts, restart defaults, late replies and real modules' quirks.
#include "simulador.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace sms::sim {
namespace {

class Porta {
public:
    explicit Porta(const std::filesystem::path& link) {
        fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Porta() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool aberta() const { return fd_ >= 0; }

    void send(const std::string& cmd) {
        std::string line = cmd + "\r";
        ASSERT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Lines until a final result code, or whatever arrived when `limit` passes.
    std::vector<std::string> reply(std::chrono::milliseconds limit = 5s) {
        return lines(limit, true);
    }
    std::vector<std::string> command(const std::string& cmd) {
        send(cmd);
        return reply();
    }
    // Every line that arrives within `window` (unsolicited lines, boot lines).
    std::vector<std::string> lines(std::chrono::milliseconds window, bool stop_at_final = false) {
        std::vector<std::string> out;
        auto final_line = [](const std::string& l) {
            return l == "OK" || l == "ERROR" || l.starts_with("+CMS ERROR:") ||
                   l.starts_with("+CME ERROR:") || l == "COMMAND NOT SUPPORT";
        };
        for (int waited = 0; waited < window.count(); waited += 20) {
            while (true) {
                auto nl = buf_.find('\n');
                if (nl == std::string::npos) {
                    break;
                }
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                std::erase(l, '\r');
                if (l.empty()) {
                    continue;
                }
                out.push_back(l);
                if (stop_at_final && final_line(l)) {
                    return out;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char chunk[4096];
                ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n > 0) {
                    // An echo ends in CR only: make it a line of its own.
                    std::string got(chunk, static_cast<std::size_t>(n));
                    for (char c : got) {
                        buf_ += c == '\r' ? '\n' : c;
                    }
                }
            }
        }
        return out;
    }

private:
    int fd_ = -1;
    std::string buf_;
};

struct Fixture : ::testing::Test {
    test::TempDir dir;
    Simulador simulador{1, dir.path() / "links"};
    Modulo& modulo() { return simulador.modulo(1); }
    Porta porta{simulador.modulo(1).link()};

    void SetUp() override {
        ASSERT_TRUE(porta.aberta());
        ASSERT_THAT(porta.command("ATE0"), ElementsAre("ATE0", "OK"));
    }
    std::string ctl(const std::string& line) { return control(simulador, line); }
};

// Octets of a full PDU from "+CMGR: <stat>,,<length>" / "+CMGL: <i>,<stat>,,<length>".
std::size_t header_length(const std::string& header) {
    return std::stoul(header.substr(header.rfind(',') + 1));
}

using PduMode = Fixture;

TEST_F(PduMode, ReadsAndListsWithStatAndTpduLength) {
    EXPECT_THAT(porta.command("AT+CMGF?"), ElementsAre("+CMGF: 1", "OK")); // shipped default
    EXPECT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CMGF?"), ElementsAre("+CMGF: 0", "OK"));

    // A text whose lines look like result codes travels inside the hex.
    MensagemSim msg;
    msg.de = "+5511987654321";
    msg.texto = "Responda\nOK\npara confirmar. Codigo 4821";
    modulo().store(msg);
    std::string hex = pdu_hex(msg);

    auto r = porta.command("AT+CMGR=1");
    ASSERT_THAT(r, ElementsAre("+CMGR: 0,,55", hex, "OK"));
    // TS 27.005: <length> counts the TPDU, the service-centre address (9 octets here) apart.
    EXPECT_EQ(header_length(r[0]), hex.size() / 2 - 9);
    EXPECT_EQ(porta.command("AT+CMGR=1")[0], "+CMGR: 1,,55"); // now read

    EXPECT_EQ(ctl("status-report 1 +5511987654321 7 0"), "ok 2\n");
    EXPECT_EQ(ctl("store-submit 1 +5511933334444 rascunho"), "ok 3\n");
    EXPECT_EQ(ctl("store-sent 1 +5511933334444 enviada"), "ok 4\n");
    auto all = porta.command("AT+CMGL=4");
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all[0], "+CMGL: 1,1,,55");
    EXPECT_THAT(all[2], ::testing::StartsWith("+CMGL: 2,0,,"));
    EXPECT_THAT(all[4], ::testing::StartsWith("+CMGL: 3,2,,"));
    EXPECT_THAT(all[6], ::testing::StartsWith("+CMGL: 4,3,,"));
    for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
        EXPECT_EQ(header_length(all[i]) + 1 + pdu::from_hex(all[i + 1])->at(0),
                  all[i + 1].size() / 2)
            << all[i];
    }
    // The report was read by the full list; the stored SUBMITs keep their stat.
    EXPECT_THAT(porta.command("AT+CMGL=0"), ElementsAre("OK"));
    EXPECT_EQ(porta.command("AT+CMGL=2").size(), 3u);
    EXPECT_EQ(porta.command("AT+CMGL=3")[0].substr(0, 11), "+CMGL: 4,3,");

    // Text-mode arguments are refused in PDU mode and the other way round.
    EXPECT_THAT(porta.command("AT+CMGL=\"ALL\""), ElementsAre("+CMS ERROR: 304"));
    EXPECT_THAT(porta.command("AT+CMGF=1"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CMGL=4"), ElementsAre("+CMS ERROR: 305"));
    EXPECT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));

    EXPECT_THAT(porta.command("AT+CMGD=1"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CMGR=1"), ElementsAre("OK")); // empty slot
    EXPECT_THAT(porta.command("AT+CMGD=1,4"), ElementsAre("OK"));
    EXPECT_TRUE(modulo().messages().empty());
}

TEST_F(PduMode, LongSmsInPartsAnyOrderOrWithOneMissing) {
    ASSERT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));
    ASSERT_THAT(porta.command("AT+CNMI=2,1,0,0,0"), ElementsAre("OK"));
    std::string text(153, 'a');
    text += "Seu codigo: 482913 " + std::string(153, 'c'); // the code in part 2 of 3
    EXPECT_EQ(ctl("sms-long 1 +5511987654321 ref16:4660 3,1,2 " + text), "ok 1 2 3\n");
    EXPECT_THAT(porta.lines(300ms),
                ElementsAre("+CMTI: \"SM\",1", "+CMTI: \"SM\",2", "+CMTI: \"SM\",3"));
    EXPECT_EQ(ctl("sms-long 1 +5511987654321 ref8:7 1,3 " + text), "ok 4 5\n");
    (void)porta.lines(200ms);

    auto list = porta.command("AT+CMGL=4");
    ASSERT_EQ(list.size(), 11u);
    // Service centre 9 octets, FO, sender 9, PID, DCS, SCTS 7, UDL: the header at octet 29.
    const char* udh[] = {"06080412340303", "06080412340301", "06080412340302", "050003070301",
                         "050003070303"};
    for (std::size_t k = 0; k < 5; ++k) {
        auto bytes = *pdu::from_hex(list[2 * k + 1]);
        EXPECT_EQ(bytes[9] & 0x40, 0x40) << k << ": TP-UDHI";
        EXPECT_TRUE(list[2 * k + 1].substr(29 * 2).starts_with(udh[k])) << list[2 * k + 1];
    }
    // Part 2 of the 16-bit message: 8 header septets + 152 text septets.
    EXPECT_EQ(pdu::from_hex(list[5])->at(28), 160);
    EXPECT_EQ(ctl("sms-long 1 +5511987654321 ref8 4,1 " + text),
              "erro: parte inexistente: 4 de 3\n");
}

TEST_F(PduMode, RestartFallsBackToPowerOnDefaults) {
    for (const char* c :
         {"AT+CMEE=1", "AT+CMGF=0", "AT+CPMS=\"ME\",\"ME\",\"ME\"", "AT+CNMI=2,1,0,0,0"}) {
        ASSERT_EQ(porta.command(c).back(), "OK") << c;
    }
    modulo().restart();
    EXPECT_THAT(porta.lines(300ms), ElementsAre("RDY", "+CFUN: 1", "+CPIN: READY", "SMS Ready"));
    // No +CMTI until AT+CNMI is set again; echo and text mode are back.
    MensagemSim msg;
    msg.texto = "depois do reinicio";
    modulo().deliver(msg);
    porta.send("AT");
    EXPECT_THAT(porta.reply(), ElementsAre("AT", "OK"));
    porta.send("AT+CMGF?");
    EXPECT_THAT(porta.reply(), ElementsAre("AT+CMGF?", "+CMGF: 1", "OK"));
    porta.send("AT+CPMS?");
    EXPECT_THAT(porta.reply()[1], ::testing::StartsWith("+CPMS: \"SM\",1,30"));
    porta.send("AT+CMGR=x");
    EXPECT_THAT(porta.reply(), ElementsAre("AT+CMGR=x", "+CMS ERROR: 321"));

    // The default mode is a setting; restarts may come without boot lines, or other ones.
    modulo().set_default_mode(0);
    EXPECT_EQ(ctl("restart 1 quiet"), "ok\n");
    porta.send("AT+CMGF?");
    EXPECT_THAT(porta.reply(), ElementsAre("AT+CMGF?", "+CMGF: 0", "OK"));
    EXPECT_EQ(ctl("restart 1 ^BOOT:38183260,0,0,0,72|+CPIN: READY"), "ok\n");
    EXPECT_THAT(porta.lines(300ms), ElementsAre("^BOOT:38183260,0,0,0,72", "+CPIN: READY"));

    // The log shows the restart in its place among the commands.
    auto log = modulo().log();
    auto at = [&](std::string_view text) {
        return std::find_if(log.begin(), log.end(), [&](auto& e) { return e.texto == text; });
    };
    EXPECT_LT(at("AT+CNMI=2,1,0,0,0"), at("#restart"));
    EXPECT_LT(at("#restart"), at("#boot RDY"));
    EXPECT_LT(at("#boot SMS Ready"), at("AT"));
}

TEST_F(PduMode, LateReplyComesAfterTheAgentGaveUp) {
    ASSERT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));
    MensagemSim m1, m2;
    m1.texto = "mensagem 3";
    m2.texto = "mensagem 4";
    modulo().store(m1);
    modulo().store(m2);
    EXPECT_EQ(ctl("late 1 AT+CMGR=1 2500"), "ok\n");
    porta.send("AT+CMGR=1");
    EXPECT_TRUE(porta.reply(100ms).empty()); // the agent's time-out passes with no answer
    porta.send("AT+CMGR=2");
    // Message 3's reply comes first, then the answer to the command sent after it.
    EXPECT_THAT(porta.reply(), ElementsAre("+CMGR: 0,,29", pdu_hex(m1), "OK"));
    EXPECT_THAT(porta.reply(), ElementsAre("+CMGR: 0,,29", pdu_hex(m2), "OK"));
    EXPECT_EQ(modulo().count("#late-reply AT+CMGR=1"), 1u);
    porta.send("AT+CMGR=1"); // only once
    EXPECT_EQ(porta.reply().size(), 3u);
}

TEST_F(PduMode, RealModulesQuirks) {
    ASSERT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));
    ASSERT_THAT(porta.command("AT+CNMI=2,1,0,0,0"), ElementsAre("OK"));
    MensagemSim msg;
    msg.texto = "Compra R$ 123456 aprovada";
    std::string hex = pdu_hex(msg);

    // Unsolicited lines inside a reply.
    modulo().store(msg);
    EXPECT_EQ(ctl("inject 1 AT+CMGR before 1 RING"), "ok\n");
    EXPECT_EQ(ctl("inject 1 AT+CMGR after-header 1 ^RSSI: 12"), "ok\n");
    EXPECT_EQ(ctl("inject 1 AT+CMGR before-ok 1 +CREG: 1"), "ok\n");
    EXPECT_THAT(porta.command("AT+CMGR=1"),
                ElementsAre("RING", "+CMGR: 0,,42", "^RSSI: 12", hex, "+CREG: 1", "OK"));
    EXPECT_THAT(porta.command("AT+CMGR=1"), ElementsAre("+CMGR: 1,,42", hex, "OK"));

    // A failing AT+CMGD keeps the message, K times.
    EXPECT_EQ(ctl("fault 1 AT+CMGD= 2 +CMS ERROR: 500"), "ok\n");
    EXPECT_THAT(porta.command("AT+CMGD=1"), ElementsAre("+CMS ERROR: 500"));
    EXPECT_THAT(porta.command("AT+CMGD=1"), ElementsAre("+CMS ERROR: 500"));
    EXPECT_EQ(modulo().messages().size(), 1u);
    EXPECT_THAT(porta.command("AT+CMGD=1"), ElementsAre("OK"));
    EXPECT_TRUE(modulo().messages().empty());

    // Other final lines.
    EXPECT_EQ(ctl("fault 1 AT+CSQ 1 COMMAND NOT SUPPORT"), "ok\n");
    EXPECT_THAT(porta.command("AT+CSQ"), ElementsAre("COMMAND NOT SUPPORT"));

    // +CMTI with a space, and a message announced in ME, read once ME is selected.
    EXPECT_EQ(ctl("cmti-spaced 1 on"), "ok\n");
    EXPECT_EQ(ctl("memory 1 ME"), "ok\n");
    EXPECT_EQ(ctl("sms 1 +5511987654321 na memoria do modulo"), "ok 1\n");
    EXPECT_THAT(porta.lines(300ms), ElementsAre("+CMTI: \"ME\", 1"));
    EXPECT_THAT(porta.command("AT+CMGR=1"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CPMS=\"ME\",\"ME\",\"ME\""),
                ElementsAre("+CPMS: 1,30,1,30,1,30", "OK"));
    EXPECT_EQ(porta.command("AT+CMGR=1").size(), 3u);
    EXPECT_THAT(porta.command("AT+CPMS=\"XX\""), ElementsAre("+CMS ERROR: 302"));

    // Lasting quirks end with clear-faults.
    EXPECT_EQ(ctl("inject 1 AT -1 before RING"), "erro: uso: inject <n> <prefixo> "
                                                 "before|after-header|before-ok <vezes> <linha>\n");
    EXPECT_EQ(ctl("inject 1 AT before -1 RING"), "ok\n");
    EXPECT_THAT(porta.command("AT"), ElementsAre("RING", "OK"));
    EXPECT_THAT(porta.command("AT"), ElementsAre("RING", "OK"));
    EXPECT_EQ(ctl("clear-faults 1"), "ok\n");
    EXPECT_THAT(porta.command("AT"), ElementsAre("OK"));
}

TEST_F(PduMode, ControlLinesBuildEachKindOfMessage) {
    // The text keeps blank lines and leading blanks; \n stands for a line break.
    EXPECT_EQ(ctl("sms 1 +5511987654321   dois espacos\\n\\nlinha"), "ok 1\n");
    EXPECT_EQ(modulo().messages().at(1).texto, "  dois espacos\n\nlinha");
    EXPECT_EQ(ctl("messages 1"), "1 +5511987654321   dois espacos\\n\\nlinha\nok\n");
    // Automatic alphabet: GSM 7-bit (DCS 00), UCS2 (08) when needed, 8-bit on request (04).
    struct Caso {
        const char* linha;
        const char* dcs;
        const char* tipo_remetente;
    } casos[] = {
        {"sms 1 +5511987654321 Olá", "08", "91"},      {"sms 1 +5511987654321 Ola €", "00", "91"},
        {"sms-ucs2 1 +5511987654321 Ola", "08", "91"}, {"sms-8bit 1 29090 bytes", "04", "81"},
        {"sms-alnum 1 12345 nome", "00", "D0"},        {"sms 1 Banco do Bairro", "00", "D0"},
        {"sms 1 11987654321@A1 nacional", "00", "A1"},
    };
    for (auto& c : casos) {
        auto r = ctl(c.linha);
        ASSERT_TRUE(r.starts_with("ok ")) << c.linha << ": " << r;
        auto idx = static_cast<std::uint32_t>(std::stoul(r.substr(3)));
        auto bytes = *pdu::from_hex(pdu_hex(modulo().messages().at(idx)));
        std::size_t oa = 10; // after the 9-octet service centre and the first octet
        std::size_t oa_len = 2 + (bytes[oa] + 1) / 2;
        EXPECT_EQ(pdu::hex({bytes[oa + 1]}), c.tipo_remetente) << c.linha;
        EXPECT_EQ(pdu::hex({bytes[oa + oa_len + 1]}), c.dcs) << c.linha;
    }
    // A text over 160 septets arrives in parts by itself.
    EXPECT_EQ(ctl("store 1 +5511987654321 " + std::string(200, 'x')), "ok 9 10\n");
    // Raw PDUs go as given, even ones no decoder could read.
    EXPECT_THAT(ctl("store-pdu 1 0G11"), HasSubstr("erro"));
    EXPECT_EQ(ctl("store-pdu 1 0011"), "ok 11\n");
    EXPECT_EQ(ctl("sms-pdu 1 07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697"
                  "D9EC37"),
              "ok 12\n");
    EXPECT_THAT(ctl("pdus 1"), HasSubstr("\n12 28 07917283010010F5"));
    EXPECT_THAT(ctl("inject 1 AT+CMGR middle 1 RING"), HasSubstr("erro: uso"));
    EXPECT_EQ(ctl("mode 1"), "ok 1\n");
    EXPECT_EQ(ctl("default-mode 1 2"), "erro: uso: default-mode <n> 0|1 [now]\n");
}

} // namespace
} // namespace sms::sim

namespace sms::sim {
namespace {

// Families and single quirks as the module answers them over the pty (familias.hpp).
using Familias = Fixture;

TEST_F(Familias, TestAnswersAndAcceptedSettingsFollowTheFamily) {
    modulo().set_familia(familia("cinterion"));
    ASSERT_THAT(porta.command("AT+CMEE=1"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CNMI=?"),
                ElementsAre("+CNMI: (0-3),(0-3),(0,2,3),(0-2),(1)", "OK"));
    EXPECT_THAT(porta.command("AT+CNMI=2,1,0,0,0"), ElementsAre("+CMS ERROR: 303"));
    EXPECT_THAT(porta.command("AT+CNMI=2,1,0,0,1"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CNMI?"), ElementsAre("+CNMI: 2,1,0,0,1", "OK"));
    // A restart falls back to no indication at all; ^SYSSTART is its start-up line.
    modulo().restart();
    EXPECT_THAT(porta.lines(300ms), ElementsAre("^SYSSTART"));
    EXPECT_THAT(porta.command("AT+CNMI?"), ElementsAre("AT+CNMI?", "+CNMI: 0,0,0,0,0", "OK"));

    modulo().set_familia(familia("wavecom"));
    EXPECT_THAT(porta.command("AT+CPMS=?"),
                ElementsAre("AT+CPMS=?", "+CPMS: ((\"SM\",\"BM\",\"SR\"),(\"SM\"))", "OK"));
    EXPECT_THAT(porta.command("AT+CPMS=\"SM\",\"SM\",\"SM\""),
                ElementsAre("AT+CPMS=\"SM\",\"SM\",\"SM\"", "+CMS ERROR: 302"));
    EXPECT_THAT(porta.command("AT+CPMS=\"SM\",\"SM\""),
                ElementsAre("AT+CPMS=\"SM\",\"SM\"", "+CPMS: 0,30,0,30", "OK"));
    EXPECT_THAT(control(simulador, "familia 1 nokia"), HasSubstr("erro: família desconhecida"));
}

TEST_F(Familias, DirectDeliveryAndItsAcknowledgement) {
    modulo().set_csms(1);
    ASSERT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CSMS?"), ElementsAre("+CSMS: 1,1,1,1", "OK"));
    EXPECT_EQ(ctl("sms-cmt 1 +5511987654321 direto"), "ok\n");
    auto l = porta.lines(300ms);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_THAT(l[0], ::testing::StartsWith("+CMT: ,"));
    EXPECT_EQ(header_length(l[0]), l[1].size() / 2 - 9);
    EXPECT_TRUE(modulo().messages().empty()); // nothing stored
    EXPECT_THAT(porta.command("AT+CNMA"), ElementsAre("OK"));
    EXPECT_THAT(porta.command("AT+CNMA"), ElementsAre("+CMS ERROR: 340"));
    // mt 2: every delivery goes that way.
    ASSERT_THAT(porta.command("AT+CNMI=2,2,0,0,0"), ElementsAre("OK"));
    EXPECT_EQ(ctl("sms 1 +5511987654321 roteada"), "ok 0\n");
    EXPECT_THAT(porta.lines(300ms)[0], ::testing::StartsWith("+CMT: ,"));
}

TEST_F(Familias, QuirksOfTheWire) {
    ASSERT_THAT(porta.command("AT+CMGF=0"), ElementsAre("OK"));
    MensagemSim msg;
    msg.texto = "Seu código é 4821";
    modulo().store(msg);
    const std::string hex = pdu_hex(msg);
    // Without the service-centre field, the length unchanged.
    modulo().set_sem_smsc(true);
    EXPECT_THAT(
        porta.command("AT+CMGR=1"),
        ElementsAre("+CMGR: 0,," + std::to_string(hex.size() / 2 - 9), hex.substr(18), "OK"));
    modulo().set_sem_smsc(false);
    // Six hex digits lost once, then intact.
    EXPECT_EQ(ctl("danificar 1 AT+CMGR 1"), "ok\n");
    auto damaged = porta.command("AT+CMGR=1");
    ASSERT_EQ(damaged.size(), 3u);
    EXPECT_EQ(damaged[1].size(), hex.size() - 6);
    EXPECT_EQ(porta.command("AT+CMGR=1")[1], hex);
    // ATV0: the result code is a digit (the port reader here turns CR into line ends).
    EXPECT_EQ(ctl("v0 1 on"), "ok\n");
    porta.send("AT");
    EXPECT_THAT(porta.lines(300ms), ElementsAre("0"));
    EXPECT_THAT(porta.command("ATV1"), ElementsAre("OK"));
    // Still booting: commands are lost.
    EXPECT_EQ(ctl("arranque 1 400"), "ok\n");
    porta.send("AT");
    EXPECT_TRUE(porta.lines(200ms).empty());
    EXPECT_EQ(modulo().count("#ignorado AT"), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_THAT(porta.command("AT"), ElementsAre("OK"));
}

TEST_F(Familias, FullStorageKeepsTheDeliveryAtTheNetwork) {
    ASSERT_THAT(porta.command("AT+CNMI=2,1,0,0,0"), ElementsAre("OK"));
    EXPECT_EQ(ctl("capacidade 1 1"), "ok\n");
    EXPECT_EQ(ctl("store-sent 1 +5511933334444 enviada"), "ok 1\n");
    EXPECT_EQ(ctl("sms 1 +5511987654321 espera"), "ok 0\n");
    EXPECT_EQ(ctl("rede 1"), "ok 1\n");
    EXPECT_THAT(porta.command("AT+CPMS?"),
                ElementsAre("+CPMS: \"SM\",1,1,\"SM\",1,1,\"SM\",1,1", "OK"));
    EXPECT_EQ(ctl("apagar 1 1"), "ok\n");
    EXPECT_THAT(porta.lines(300ms), ElementsAre("+CMTI: \"SM\",1"));
    EXPECT_EQ(ctl("rede 1"), "ok 0\n");
}

} // namespace
} // namespace sms::sim
