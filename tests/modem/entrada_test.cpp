// The SMS intake over a scripted module: the real channel, decoder, queue and parts folder;
// the module is a byte stream that answers AT+CMGL=4, AT+CMGR, AT+CMGD and AT+CPMS from a
// storage of PDUs. PDUs: SMS-DELIVER, SMS-STATUS-REPORT and SMS-SUBMIT as 3GPP TS 23.040
// lays them out (9.2.2), 7-bit packing and the concatenation header as in 23.040 9.2.3.24.1.
#include "config/fila.hpp"
#include "config/partes.hpp"
#include "modem/duravel.hpp"
#include "modem/entrada.hpp"
#include "support/captura_log.hpp"
#include "support/relogio_teste.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

namespace sms::modem {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// "Responda\nOK\npara confirmar. Codigo 4821": a line that is exactly OK in the text.
constexpr const char* kOkNoTexto =
    "0891551199999999F9040D91551189674523F100004250102143652927D2F21CFE7693C38AE752010FCBC3A0F1"
    "DB6D4ECBDB61B90B347C93D3E737888693C500";
// "Compra R$ 123456 aprovada. Café é bom {€} @ $" (extension table, $ and @ of the default
// alphabet).
constexpr const char* kReais =
    "0891551199999999F9040D91551189674523F100004250102143652930C3771B2E0F83A402504C36A3D56CA030"
    "5CFEB687C9611768183617400590F8DD066D509BF22605028004";
// UCS2 "Seu código é 4821 😀" (a surrogate pair).
constexpr const char* kUcs2 =
    "0891551199999999F9040D91551189674523F1000842501021436529280053006500750020006300F300640069"
    "0067006F002000E9002000340038003200310020D83DDE00";
// Three parts, reference 0x42, the code in part 2; time stamps :56, :57, :58.
constexpr const char* kParte[] = {
    "0891551199999999F9440D91551189674523F100004250102143652959050003420301A6F53068FC6EC3E56190"
    "FB0D1A87E5F4F01B644EBBC36C502E178B81CCEF34280C97BFED6172D8058286E561D0F8ED36A7E5EDB01C1406"
    "BDE16579781C7E83D26EF35BDE2E83DE20",
    "0891551199999999F9440D91551189674523F100004250102143752954050003420302C66F72FAFC06DD66B998"
    "8D0672BF4161383B3D0ED3D3F63788FC0689C3EEF11B546E83C2F432280603B5D3EE3AFD3D77819CE13768FC6E"
    "C3C3727A9A8D2E83CA737A1904",
    "0891551199999999F9440D91551189674523F100004250102143852942050003420303C66F72FAFC068DDF6D90"
    "3BED3ED7CB6D17685A06B9C36F90BC3C7EBBD1E571990562A7CFF532081E96874161D0B8ECA6CBC36C17",
};
constexpr const char* kTextoParte[] = {
    "Sua compra no cartao final 9911 foi aprovada. Para confirmar a operacao informe o ",
    "codigo 739164 no aplicativo do banco em ate 10 minutos. Nao compartilhe este ",
    "codigo com ninguem. Se nao reconhece, ligue para a central.",
};
// A delivery report (reference 42, delivered) and an outgoing message kept by the user.
constexpr const char* kRelatorio =
    "0891551199999999F9062A0D91551189674523F1425010214365294250102153012900";
constexpr const char* kSubmit = "0011000D91551189674523F10000AA10CDB27B1E3E97DBA0B2DB9E0E93C3";
// A DELIVER whose user data is shorter than its length says ("A" and then nothing).
constexpr const char* kQuebrado = "0891551199999999F9040D91551189674523F1000042501021436529FF41";
// A DELIVER cut short inside its originating address: nothing to decode.
constexpr const char* kIlegivel = "0891551199999999F9040D915511896745";

// The <length> of a +CMGR/+CMGL header: the TPDU's octets, without the service-centre field
// (TS 27.005 3.1).
// `inteiro`: the octets of the whole line (a TPDU alone, or a firmware that counts them all).
std::string tpdu_length(const std::string& pdu, bool inteiro = false) {
    if (inteiro) {
        return std::to_string(pdu.size() / 2);
    }
    const auto smsc = std::stoul(pdu.substr(0, 2), nullptr, 16);
    return std::to_string(pdu.size() / 2 - 1 - smsc);
}

// One GSM module as a byte stream: replies computed when a command is written, read back in
// one chunk; a read with nothing queued is a quiet port.
class ModuloFalso final : public at::Fluxo {
public:
    explicit ModuloFalso(test::RelogioTeste& clock) : clock_(clock) {}

    Result<std::size_t> read(std::span<char> buf, bool wait) override {
        if (out_.empty()) {
            if (wait) {
                clock_.advance(100ms);
            }
            return 0;
        }
        std::size_t n = std::min(out_.size(), buf.size());
        std::copy_n(out_.data(), n, buf.data());
        out_.erase(0, n);
        return n;
    }

    Result<> write(std::string_view bytes) override {
        std::string cmd(bytes.substr(0, bytes.find('\r')));
        comandos.push_back(cmd);
        out_ += answer(cmd);
        return {};
    }

    std::map<std::string, std::map<std::uint32_t, std::string>> memoria; // storage -> index -> PDU
    std::vector<std::string> comandos;
    int falhas_cmgd = 0;                         // the next AT+CMGD answer ERROR
    std::set<std::uint32_t> enviadas;            // listed with status 3 (stored, sent)
    bool sem_smsc = false;                       // the stored PDUs are TPDUs alone
    bool comprimento_total = false;              // <length> counts the whole PDU
    std::function<void(std::string&)> danificar; // what the wire does to a PDU line

private:
    std::string stat(std::uint32_t i) const { return enviadas.count(i) ? "3" : "1"; }
    std::string wire(std::string pdu) const {
        if (danificar) {
            danificar(pdu);
        }
        return pdu;
    }
    std::string answer(const std::string& cmd) {
        auto& mem = memoria[atual_];
        if (cmd == "AT+CMGL=4") {
            std::string r;
            for (const auto& [i, pdu] : mem) {
                r += "\r\n+CMGL: " + std::to_string(i) + "," + stat(i) + ",," +
                     tpdu_length(pdu, sem_smsc || comprimento_total) + "\r\n" + wire(pdu);
            }
            return r + "\r\n\r\nOK\r\n";
        }
        if (cmd.starts_with("AT+CMGR=")) {
            auto it = mem.find(static_cast<std::uint32_t>(std::stoul(cmd.substr(8))));
            if (it == mem.end()) {
                return "\r\nOK\r\n";
            }
            return "\r\n+CMGR: " + stat(it->first) + ",," +
                   tpdu_length(it->second, sem_smsc || comprimento_total) + "\r\n" +
                   wire(it->second) + "\r\n\r\nOK\r\n";
        }
        if (cmd.starts_with("AT+CMGD=")) {
            test::duravel::note("cmgd " + cmd.substr(8));
            if (falhas_cmgd > 0) {
                --falhas_cmgd;
                return "\r\nERROR\r\n";
            }
            mem.erase(static_cast<std::uint32_t>(std::stoul(cmd.substr(8))));
            return "\r\nOK\r\n";
        }
        if (cmd.starts_with("AT+CPMS=\"")) {
            atual_ = cmd.substr(9, cmd.find('"', 9) - 9);
            return "\r\n+CPMS: 1,30,1,30,1,30\r\n\r\nOK\r\n";
        }
        return "\r\nOK\r\n";
    }

    test::RelogioTeste& clock_;
    std::string out_;
    std::string atual_ = "SM";
};

class EntradaTest : public ::testing::Test {
protected:
    EntradaTest() {
        std::filesystem::create_directories(fila);
        ctx.chave = "0123456789abcdef";
        ctx.porta = "COM7";
        ctx.slot = 3;
        ctx.estado = std::make_shared<RegistroPorta>();
        ctx.estado->atualizar([](EstadoPorta& e) {
            e.imsi = "724031234500001";
            e.numero = "+5511988000001";
        });
        ctx.entrada = ContextoEntrada{fila, despertar};
        auto m = std::make_unique<ModuloFalso>(*clock);
        modulo = m.get();
        at::OpcoesCanal o;
        o.relogio = clock;
        o.rotulo = "Porta3 COM7";
        canal.emplace(std::move(m), std::move(o));
    }

    void store(std::uint32_t index, std::string pdu, const std::string& mem = "SM") {
        modulo->memoria[mem][index] = std::move(pdu);
    }
    std::vector<config::EntradaFila> queue() const { return config::list_queue(fila); }
    bool danificado = false;
    std::size_t queue_files() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(fila)) {
            n += e.path().extension() == ".json";
        }
        return n;
    }
    std::vector<config::ParteGuardada> parts() const { return config::list_parts(fila); }
    std::size_t count(std::string_view prefix) const {
        return static_cast<std::size_t>(
            std::count_if(modulo->comandos.begin(), modulo->comandos.end(),
                          [&](const std::string& c) { return c.starts_with(prefix); }));
    }

    test::TempDir tmp;
    std::filesystem::path fila = tmp / "fila";
    std::shared_ptr<config::Notificacao> despertar = std::make_shared<config::Notificacao>();
    std::shared_ptr<test::RelogioTeste> clock = std::make_shared<test::RelogioTeste>(0.0);
    ContextoPorta ctx;
    ModuloFalso* modulo = nullptr;
    std::optional<at::CanalAt> canal;
};

// Each text comes out exactly as sent, its code found in it (or rightly not: R$ is money).
TEST_F(EntradaTest, FullReadQueuesEveryAlphabetExactlyThenDeletes) {
    store(1, kOkNoTexto);
    store(2, kReais);
    store(5, kUcs2);
    Entrada entrada(ctx, clock);
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    auto q = queue();
    ASSERT_THAT(q, SizeIs(3));
    std::map<std::string, std::optional<std::string>> got;
    for (const auto& e : q) {
        got[e.sms.texto] = e.sms.codigo;
        EXPECT_EQ(e.sms.de, "+5511987654321");
        EXPECT_EQ(e.sms.data, "24/05/01,12:34:56-12");
        EXPECT_EQ(e.sms.imsi, "724031234500001");
        EXPECT_EQ(e.sms.slot, 3u);
    }
    EXPECT_EQ(got.at("Responda\nOK\npara confirmar. Codigo 4821"), "4821");
    EXPECT_EQ(got.at("Compra R$ 123456 aprovada. Café é bom {€} @ $"), std::nullopt);
    EXPECT_EQ(got.at("Seu código é 4821 \xF0\x9F\x98\x80"), "4821");
    EXPECT_TRUE(modulo->memoria["SM"].empty());
    EXPECT_EQ(count("AT+CMGR"), 0u); // the listing carries the PDUs
    EXPECT_EQ(count("AT+CMGD"), 3u);
}

// Read again after a failed AT+CMGD: the same id, so the queue holds it once.
TEST_F(EntradaTest, MessageReadAgainAfterFailedDeleteIsQueuedOnce) {
    store(4, kOkNoTexto);
    modulo->falhas_cmgd = 2;
    Entrada entrada(ctx, clock);
    for (int i = 0; i < 2; ++i) {
        auto r = entrada.read_one(*canal, {"SM", 4});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().texto(), "AT+CMGD=4: ERROR");
    }
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    EXPECT_EQ(queue_files(), 1u);
    EXPECT_TRUE(modulo->memoria["SM"].empty());
}

// The id is the message's: the same PDU on another SIM is another SMS, on the same SIM the
// same one (also from a new intake, as after a restart).
TEST_F(EntradaTest, IdFollowsTheMessageAndTheSim) {
    store(1, kUcs2);
    ASSERT_TRUE(Entrada(ctx, clock).read_all(*canal).has_value());
    const std::string id = queue().at(0).sms.id;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id[12], '4');                                         // version 4
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos); // variant 10xx

    store(1, kUcs2);
    ASSERT_TRUE(Entrada(ctx, clock).read_all(*canal).has_value());
    EXPECT_EQ(queue_files(), 1u);

    ctx.estado->atualizar([](EstadoPorta& e) { e.imsi = "724031234500002"; });
    store(1, kUcs2);
    ASSERT_TRUE(Entrada(ctx, clock).read_all(*canal).has_value());
    ASSERT_EQ(queue_files(), 2u);
}

// The fault this mends: a long SMS arrived as three SMS and the code finder saw fragments.
TEST_F(EntradaTest, PartsOutOfOrderBecomeOneSmsWithTheFirstPartsFields) {
    test::CapturaLog log;
    Entrada entrada(ctx, clock);
    store(7, kParte[2]);
    ASSERT_TRUE(entrada.read_one(*canal, {"SM", 7}).has_value());
    store(8, kParte[0]);
    ASSERT_TRUE(entrada.read_one(*canal, {"SM", 8}).has_value());
    store(9, kParte[0]); // the same part again (sent twice by the network): counts once
    ASSERT_TRUE(entrada.read_one(*canal, {"SM", 9}).has_value());
    EXPECT_THAT(queue(), IsEmpty());
    EXPECT_THAT(parts(), SizeIs(2));
    EXPECT_TRUE(modulo->memoria["SM"].empty()); // on disk, so off the SIM

    store(3, kParte[1]);
    ASSERT_TRUE(entrada.read_one(*canal, {"SM", 3}).has_value());
    auto q = queue();
    ASSERT_THAT(q, SizeIs(1));
    EXPECT_EQ(q[0].sms.texto, std::string(kTextoParte[0]) + kTextoParte[1] + kTextoParte[2]);
    EXPECT_EQ(q[0].sms.codigo, "739164");
    EXPECT_EQ(q[0].sms.data, "24/05/01,12:34:56-12"); // the first part's, not the last read
    EXPECT_EQ(q[0].sms.de, "+5511987654321");
    EXPECT_THAT(parts(), IsEmpty());
    EXPECT_THAT(log.lines_with("SMS de +5511987654321 | código 739164"), SizeIs(1));
}

// A part of a message already queued, read again because its AT+CMGD failed: deleted, not
// the start of a new incomplete message.
TEST_F(EntradaTest, PartReadAgainAfterItsMessageWasQueuedIsOnlyDeleted) {
    Entrada entrada(ctx, clock);
    store(1, kParte[0]);
    store(2, kParte[1]);
    store(3, kParte[2]);
    modulo->falhas_cmgd = 1;
    EXPECT_FALSE(entrada.read_one(*canal, {"SM", 1}).has_value());
    ASSERT_TRUE(entrada.read_all(*canal).has_value()); // parts 1 (again), 2, 3
    EXPECT_EQ(queue_files(), 1u);
    clock->advance(Entrada::kEsperaPartes + 1min);
    entrada.flush_expired();
    EXPECT_EQ(queue_files(), 1u);
    EXPECT_THAT(parts(), IsEmpty());
    EXPECT_TRUE(modulo->memoria["SM"].empty());
}

// After five minutes the message goes with what it has: nothing is ever dropped.
TEST_F(EntradaTest, IncompleteMessageIsQueuedAfterTheWaitWithGaps) {
    test::CapturaLog log;
    Entrada entrada(ctx, clock);
    store(1, kParte[2]);
    store(2, kParte[0]);
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    clock->advance(Entrada::kEsperaPartes - 1s);
    entrada.flush_expired();
    EXPECT_THAT(queue(), IsEmpty());
    clock->advance(1s);
    entrada.flush_expired();
    auto q = queue();
    ASSERT_THAT(q, SizeIs(1));
    EXPECT_EQ(q[0].sms.texto, std::string(kTextoParte[0]) + "[…]" + kTextoParte[2]);
    EXPECT_EQ(q[0].sms.data, "24/05/01,12:34:56-12");
    EXPECT_THAT(parts(), IsEmpty());
    EXPECT_THAT(log.lines_with("incompleto"), SizeIs(1));
}

// Parts survive a restart: a new intake finds them on disk and completes the message.
TEST_F(EntradaTest, PartsOnDiskSurviveARestart) {
    {
        Entrada before(ctx, clock);
        store(1, kParte[0]);
        store(2, kParte[1]);
        ASSERT_TRUE(before.read_all(*canal).has_value());
    }
    ASSERT_THAT(parts(), SizeIs(2));
    Entrada after(ctx, clock);
    store(5, kParte[2]);
    ASSERT_TRUE(after.read_one(*canal, {"SM", 5}).has_value());
    ASSERT_THAT(queue(), SizeIs(1));
    EXPECT_EQ(queue()[0].sms.codigo, "739164");

    // Another port's parts are not this task's to join or to time out.
    ctx.porta = "COM8";
    {
        Entrada other(ctx, clock);
        store(1, kParte[0]);
        ASSERT_TRUE(other.read_all(*canal).has_value());
    }
    ctx.porta = "COM7";
    Entrada mine(ctx, clock);
    clock->advance(Entrada::kEsperaPartes + 1s);
    mine.flush_expired();
    EXPECT_THAT(queue(), SizeIs(1));
    EXPECT_THAT(parts(), SizeIs(1));
}

// Status reports: logged once, deleted. Stored outgoing messages: never queued, never
// deleted. An undecodable PDU stays on the SIM until the same bytes failed three reads over two
// polls; then a UDL past the end is decoded as far as the data goes, and what still fails is
// queued as its hexadecimal (no code). A failing AT+CMGD skips its index (logged once) and the
// read goes on.
TEST_F(EntradaTest, OtherMessageTypes) {
    test::CapturaLog log;
    Entrada entrada(ctx, clock);
    store(1, kRelatorio);
    store(2, kSubmit);
    store(3, kQuebrado);
    store(4, kIlegivel);
    // A stored outgoing message whose PDU is cut short: still the user's, left alone.
    const std::string submit_cortado = std::string(kSubmit).substr(0, 40);
    store(6, submit_cortado);
    modulo->enviadas.insert(6);
    modulo->falhas_cmgd = 2; // the report's delete fails twice
    for (int poll = 1; poll <= 2; ++poll) {
        ASSERT_TRUE(entrada.read_all(*canal).has_value());
        EXPECT_THAT(queue(), IsEmpty()) << poll;
        EXPECT_EQ(modulo->memoria["SM"].size(), 5u) << poll;
        EXPECT_EQ(entrada.left_on_sim(), 5u);
    }
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    EXPECT_EQ(entrada.left_on_sim(), 2u);
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    EXPECT_THAT(modulo->memoria["SM"],
                ElementsAre(::testing::Pair(2u, kSubmit), ::testing::Pair(6u, submit_cortado)));
    ASSERT_TRUE(entrada.read_one(*canal, {"SM", 6}).has_value());
    EXPECT_EQ(modulo->memoria["SM"].count(6), 1u);
    auto q = queue();
    ASSERT_THAT(q, SizeIs(2));
    std::map<std::string, config::SmsPendente> by_text;
    for (auto& e : q) {
        by_text[e.sms.texto] = e.sms;
    }
    ASSERT_EQ(by_text.count("A"), 1u);
    EXPECT_EQ(by_text["A"].de, "+5511987654321");
    ASSERT_EQ(by_text.count(kIlegivel), 1u);
    EXPECT_EQ(by_text[kIlegivel].codigo, std::nullopt);
    EXPECT_EQ(by_text[kIlegivel].de, std::nullopt);
    EXPECT_THAT(log.lines_with("relatório de entrega"), SizeIs(1));
    EXPECT_THAT(log.lines_with("ilegível"), SizeIs(2));
    EXPECT_THAT(log.lines_with("mais curto que o anunciado"), SizeIs(1));
    EXPECT_THAT(log.lines_with("não pôde ser apagado"), ElementsAre(HasSubstr("posição 1")));
    EXPECT_THAT(log.lines_with("não pôde ser decodificado"),
                ElementsAre(::testing::StartsWith("warning")));
}

// Read again at once, a PDU that fails only once (characters lost on the wire, so its length
// differs from the header's) arrives intact and is queued once.
TEST_F(EntradaTest, DamagedOnceIsReadAgainIntact) {
    test::CapturaLog log;
    Entrada entrada(ctx, clock);
    store(3, kOkNoTexto);
    const std::string damaged = std::string(kOkNoTexto).erase(60, 6);
    modulo->danificar = [&](std::string& pdu) {
        if (pdu == kOkNoTexto && !std::exchange(danificado, true)) {
            pdu = damaged;
        }
    };
    ASSERT_TRUE(entrada.read_one(*canal, {"SM", 3}).has_value());
    EXPECT_THAT(queue(), IsEmpty());
    EXPECT_EQ(modulo->memoria["SM"].count(3), 1u);
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    auto q = queue();
    ASSERT_THAT(q, SizeIs(1));
    EXPECT_EQ(q[0].sms.texto, "Responda\nOK\npara confirmar. Codigo 4821");
    EXPECT_TRUE(modulo->memoria["SM"].empty());
    EXPECT_THAT(log.lines_with("não pôde ser decodificado"), IsEmpty());
}

// A module that leaves the service-centre field out: the header's length tells, and the text
// arrives at the first read.
TEST_F(EntradaTest, PduWithoutServiceCentreField) {
    Entrada entrada(ctx, clock);
    const std::string tpdu = std::string(kUcs2).substr(18); // "08" + 8 octets of address
    store(5, tpdu);
    modulo->sem_smsc = true;
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    auto q = queue();
    ASSERT_THAT(q, SizeIs(1));
    EXPECT_EQ(q[0].sms.texto, "Seu código é 4821 😀");
    EXPECT_EQ(q[0].sms.codigo, "4821");
    EXPECT_TRUE(modulo->memoria["SM"].empty());
}

// A firmware that counts the service-centre field in <length>: read whole at the first read.
TEST_F(EntradaTest, LengthThatCountsTheServiceCentreField) {
    Entrada entrada(ctx, clock);
    store(5, kUcs2);
    modulo->comprimento_total = true;
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    auto q = queue();
    ASSERT_THAT(q, SizeIs(1));
    EXPECT_EQ(q[0].sms.texto, "Seu código é 4821 😀");
    EXPECT_TRUE(modulo->memoria["SM"].empty());
}

// An SMS-SUBMIT is left alone even when its listing status says received.
TEST_F(EntradaTest, SubmitIsKnownByItsTypeBitsWhateverTheStatus) {
    Entrada entrada(ctx, clock);
    store(2, kSubmit);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(entrada.read_all(*canal).has_value());
        ASSERT_TRUE(entrada.read_one(*canal, {"SM", 2}).has_value());
    }
    EXPECT_THAT(queue(), IsEmpty());
    EXPECT_EQ(modulo->memoria["SM"].count(2), 1u);
    EXPECT_EQ(std::count_if(modulo->comandos.begin(), modulo->comandos.end(),
                            [](const std::string& c) { return c.starts_with("AT+CMGD"); }),
              0);
}

// +CMTI: "ME",4 — read and deleted in that storage, then back to the SIM.
TEST_F(EntradaTest, MessageAnnouncedInAnotherStorageIsReadThere) {
    store(4, kUcs2, "ME");
    Entrada entrada(ctx, clock);
    ASSERT_TRUE(entrada.read_one(*canal, {"ME", 4}).has_value());
    EXPECT_THAT(queue(), SizeIs(1));
    EXPECT_TRUE(modulo->memoria["ME"].empty());
    EXPECT_THAT(modulo->comandos, ElementsAre("AT+CPMS=\"ME\"", "AT+CMGR=4", "AT+CMGD=4",
                                              "AT+CPMS=\"SM\",\"SM\",\"SM\""));
}

// A queue that refuses the write keeps the message (or part) on the SIM.
TEST_F(EntradaTest, RefusedWriteKeepsTheMessageOnTheSim) {
    test::CapturaLog log;
    Entrada entrada(ctx, clock);
    std::filesystem::remove_all(fila);
    test::write_all(fila, "not a folder");
    store(1, kOkNoTexto);
    store(2, kParte[0]);
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    EXPECT_EQ(count("AT+CMGD"), 0u);
    EXPECT_THAT(modulo->memoria["SM"], SizeIs(2));
    EXPECT_THAT(log.lines_with("mantendo no chip"), SizeIs(2));
}

// Durability proven, not assumed: the queue file and the part file are synced before their
// rename, and their folder after it, all before the AT+CMGD that removes the SMS from the SIM.
TEST_F(EntradaTest, WritesReachTheDiskBeforeTheSimIsCleared) {
    Entrada entrada(ctx, clock);
    store(1, kOkNoTexto);
    store(2, kParte[0]);
    test::duravel::start();
    ASSERT_TRUE(entrada.read_all(*canal).has_value());
    test::duravel::stop();
    auto ev = test::duravel::events();
    auto at = [&](const std::string& prefix, std::size_t from = 0) {
        for (std::size_t i = from; i < ev.size(); ++i) {
            if (ev[i].starts_with(prefix)) {
                return i;
            }
        }
        ADD_FAILURE() << "no \"" << prefix << "\" after " << from << " in:\n"
                      << ::testing::PrintToString(ev);
        return ev.size();
    };
    // The SMS: "{stamp}_{id}.json" in fila.
    const std::string name = queue().at(0).path.filename().string();
    auto sync_tmp = at("sync-file " + name + ".tmp");
    auto moved = at("rename " + name + ".tmp " + name, sync_tmp);
    auto folder = at("sync-dir fila", moved);
    auto deleted = at("cmgd 1", folder);
    // The part: the parts folder made durably first, then its file.
    auto made = at("rename partes.novo partes", deleted);
    auto made_sync = at("sync-dir fila", made);
    auto part = parts().at(0);
    const std::string part_name = part.grupo + "_001.json";
    auto part_sync = at("sync-file " + part_name + ".tmp", made_sync);
    auto part_moved = at("rename " + part_name + ".tmp " + part_name, part_sync);
    auto part_folder = at("sync-dir partes", part_moved);
    at("cmgd 2", part_folder);
}

// Every log line as one more event beside the file system's, in the order they happen.
class LogNosEventos {
public:
    LogNosEventos() : sink_(std::make_shared<Sink>()) {
        log::set_sinks({sink_});
        log::set_level_rule([](std::string_view) { return spdlog::level::info; });
    }
    ~LogNosEventos() {
        log::set_level_rule([](std::string_view) { return spdlog::level::off; });
        log::set_sinks({});
    }
    LogNosEventos(const LogNosEventos&) = delete;
    LogNosEventos& operator=(const LogNosEventos&) = delete;

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            test::duravel::note("log " + std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

// The uploader lists only "*.json": the "SMS de" line is written before the rename that puts
// the file in its view, so the upload's "enviado ao painel" line can never come first.
TEST_F(EntradaTest, ReceivedLineIsLoggedBeforeTheSmsCanBeUploaded) {
    Entrada entrada(ctx, clock);
    store(1, kOkNoTexto);
    store(2, kParte[0]);
    store(3, kParte[1]);
    store(4, kParte[2]);
    store(5, kIlegivel);
    LogNosEventos log;
    test::duravel::start();
    // An undecodable PDU goes to the queue as hex at its third read, over more than one poll.
    for (int poll = 0; poll < Entrada::kLeiturasAteDesistir; ++poll) {
        ASSERT_TRUE(entrada.read_all(*canal).has_value());
    }
    test::duravel::stop();
    auto ev = test::duravel::events();
    auto q = queue();
    ASSERT_THAT(q, SizeIs(3));
    auto index_of = [&](auto pred) {
        auto it = std::find_if(ev.begin(), ev.end(), pred);
        EXPECT_NE(it, ev.end()) << ::testing::PrintToString(ev);
        return it - ev.begin();
    };
    for (const auto& e : q) {
        const std::string name = e.path.filename().string();
        auto moved = index_of(
            [&](const std::string& x) { return x.starts_with("rename " + name + ".tmp "); });
        const std::string line =
            e.sms.texto.starts_with("Responda")
                ? "log [Porta3 COM7] SMS de +5511987654321 | código 4821"
            : e.sms.texto.starts_with("Sua compra")
                ? "log [Porta3 COM7] SMS de +5511987654321 | código 739164 (3 de 3 partes)"
                : "log [Porta3 COM7] SMS na posição 5 não pôde ser decodificado";
        auto logged = index_of([&](const std::string& x) { return x.starts_with(line); });
        EXPECT_LT(logged, moved) << name;
    }
}

} // namespace
} // namespace sms::modem
