// Module families and their quirks, one scenario a row: the real port task and serial code over
// the simulator's pseudo-terminals, the simulator playing the family (tools/modem-sim
// familias.cpp, docs/modulos.md). Every scenario ends with each SMS in the queue exactly once,
// with its exact text, nothing received left on the SIM, and the slot Online.
#include "config/fila.hpp"
#include "config/rotulos.hpp"
#include "modem/tarefa.hpp"
#include "support/captura_log.hpp"
#include "support/relogio_teste.hpp"
#include "support/temp_dir.hpp"

#include "simulador.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace sms::modem {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Polls `pred` every 10 ms until it holds or `limit` runs out. `pred` runs many times, so it must
// be cheap and repeatable.
template <class P> bool eventually(P pred, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that became true during the final sleep
    // still counts.
    return pred();
}

// A message as a sender would write it. `pdu` is left unset, and the check at the end of the test
// relies on that to tell received messages from the outgoing ones.
sim::MensagemSim message(std::string de, std::string texto) {
    sim::MensagemSim m;
    m.de = std::move(de);
    m.texto = std::move(texto);
    return m;
}

// A sent message kept in the module's memory, given as a ready-made PDU: i = 2 goes to
// "+5511999900002" with the text "rascunho 2". The filled `pdu` is what lets it stay on the SIM
// when the test ends.
sim::MensagemSim outgoing(int i) {
    sim::pdu::Submissao sub;
    sub.smsc = "00";
    sub.destino = sim::pdu::Endereco{"+551199990000" + std::to_string(i), std::nullopt};
    sub.corpo = sim::pdu::corpo_automatico("rascunho " + std::to_string(i));
    sim::MensagemSim m;
    m.pdu = sim::pdu::hex(sim::pdu::encode(sub));
    m.enviada = true;
    return m;
}

struct Cenario;

// What a scenario sees while it runs.
struct Bancada {
    // These references point at locals of the test body, so a callback that may run later must not
    // keep a Bancada.
    sim::Modulo& modulo;
    ContextoPorta& ctx;
    test::CapturaLog& log;
    std::filesystem::path fila;
    // Reads the queue directory afresh on every call and keeps repeats, so a message queued twice
    // shows up twice.
    std::vector<std::string> textos() const {
        std::vector<std::string> out;
        for (const auto& e : config::list_queue(fila)) {
            out.push_back(e.sms.texto);
        }
        return out;
    }
    // A snapshot: two calls may see different moments, so values that must agree should come from
    // one copy.
    EstadoPorta estado() const { return ctx.estado->copia(); }
};

struct Cenario {
    // Becomes part of the GoogleTest name, so it must be unique and hold only ASCII letters,
    // digits and underscores.
    const char* nome;
    const char* familia;
    // Before the task starts: the module's quirk, messages already stored.
    std::function<void(Bancada&)> antes;
    // Once the slot is ready: what arrives, and what the scenario checks on the way.
    std::function<void(Bancada&)> durante;
    // The whole queue at the end, in any order: a missing, extra or repeated text fails the
    // scenario.
    std::vector<std::string> esperados;
    // Checked at the end (the record, the log, the module's command log).
    std::function<void(Bancada&)> depois;
};

// Fills a step a scenario has no use for. The test calls all three steps without checking them,
// and an empty std::function would throw.
void nothing(Bancada&) {}

// The table is built on first use and lives until exit, so the test registration, the name
// generator and the test body all index the same rows whatever the order of static initialisation.
const std::vector<Cenario>& cenarios() {
    static const std::vector<Cenario> all = {
        // Each family as it ships: settings chosen from its own =? answers.
        {"padrao",
         "padrao",
         [](Bancada& b) { b.modulo.store(message("+5511900000001", "guardada antes 101010")); },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000002", "nova 202020")); },
         {"guardada antes 101010", "nova 202020"},
         [](Bancada& b) {
             // In AT+CNMI the second value, 1, has the module store a new SMS and announce it with
             // +CMTI.
             EXPECT_EQ(b.estado().cnmi, "2,1,0,0,0");
             EXPECT_EQ(b.estado().cpms, "AT+CPMS=\"SM\",\"SM\",\"SM\"");
         }},
        {"cinterion_bfr_1",
         "cinterion",
         nothing,
         [](Bancada& b) { b.modulo.deliver(message("+5511900000003", "Código: 4821")); },
         {"Código: 4821"},
         [](Bancada& b) {
             EXPECT_EQ(b.estado().cnmi, "2,1,0,0,1"); // its <bfr> range is 1 only
             // The out-of-range value must not even be tried: the choice comes from the module's
             // answer, not from a refusal.
             EXPECT_EQ(b.modulo.count("AT+CNMI=2,1,0,0,0"), 0u);
             EXPECT_EQ(b.estado().erro, std::nullopt);
         }},
        {"simcom3g_sem_modo_2",
         "simcom3g",
         nothing,
         [](Bancada& b) { b.modulo.deliver(message("+5511900000004", "modo um 303030")); },
         {"modo um 303030"},
         [](Bancada& b) { EXPECT_EQ(b.estado().cnmi, "1,1,0,0,0"); }},
        {"wavecom_duas_memorias",
         "wavecom",
         [](Bancada& b) { b.modulo.store(message("+5511900000005", "duas memorias 404040")); },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000006", "depois 505050")); },
         {"duas memorias 404040", "depois 505050"},
         [](Bancada& b) {
             // This family takes two memories, so the command has two arguments and the
             // three-argument form is never sent.
             EXPECT_EQ(b.estado().cpms, "AT+CPMS=\"SM\",\"SM\"");
             EXPECT_EQ(b.modulo.count("AT+CPMS=\"SM\",\"SM\",\"SM\""), 0u);
             EXPECT_EQ(b.estado().erro, std::nullopt);
         }},
        {"simcom",
         "simcom",
         nothing,
         [](Bancada& b) { b.modulo.deliver(message("+5511900000007", "sim800 606060")); },
         {"sim800 606060"},
         nothing},
        {"quectel",
         "quectel",
         nothing,
         [](Bancada& b) { b.modulo.deliver(message("+5511900000008", "quectel 707070")); },
         {"quectel 707070"},
         nothing},
        {"huawei",
         "huawei",
         nothing,
         [](Bancada& b) { b.modulo.deliver(message("+5511900000009", "huawei 808080")); },
         {"huawei 808080"},
         [](Bancada& b) { EXPECT_EQ(b.estado().cpms, "AT+CPMS=\"SM\",\"SM\",\"SM\""); }},
        // No "SM" storage: the module's own, and +CMTI names it.
        {"sem_memoria_sm",
         "huawei",
         [](Bancada& b) {
             // The storages the module has, then the text it answers with. The two have to agree,
             // or the task would pick a memory that does not exist.
             b.modulo.set_memorias({"ME", "MT"}, "+CPMS: (\"ME\",\"MT\"),(\"ME\",\"MT\"),(\"ME\","
                                                 "\"MT\")");
             b.modulo.store(message("+5511900000010", "na memoria ME 909090"));
         },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000011", "anunciada em ME 111222")); },
         {"na memoria ME 909090", "anunciada em ME 111222"},
         [](Bancada& b) {
             EXPECT_EQ(b.estado().cpms, "AT+CPMS=\"ME\",\"ME\",\"ME\"");
             // The memory is named because this scenario's messages live in "ME", not on the SIM.
             EXPECT_THAT(b.modulo.messages("ME"), IsEmpty());
         }},
        // Nothing announces a stored message: read at every poll, and said once.
        {"cnmi_sem_anuncio",
         "quectel",
         [](Bancada& b) {
             // The answer text, then the values accepted for each field. The second field offers 0
             // and 2 but not 1, so no choice gives a stored message with an announcement.
             b.modulo.set_cnmi("+CNMI: (0),(0,2),(0),(0),(0)", {{0}, {0, 2}, {0}, {0}, {0}});
         },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000012", "so na consulta 333444")); },
         {"so na consulta 333444"},
         [](Bancada& b) {
             EXPECT_EQ(b.estado().cnmi, std::nullopt);
             EXPECT_THAT(b.estado().erro.value_or(""), HasSubstr("não anuncia SMS novos"));
             // The message is still fetched by polling, but the explanation must not be logged
             // again at each poll.
             EXPECT_THAT(b.log.lines_with("não anuncia SMS novos"), SizeIs(1));
             EXPECT_EQ(b.modulo.count("AT+CNMI=0"), 0u);
         }},
        // The listed values refused all the same.
        {"cnmi_recusado",
         "simcom",
         [](Bancada& b) {
             // Text and behaviour differ on purpose: the answer offers wide ranges, while only 0
             // is accepted in each field. So 2,1,0,0,0 looks valid and is then refused.
             b.modulo.set_cnmi("+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)", {{0}, {0}, {0}, {0}, {0}});
         },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000013", "recusado 555666")); },
         {"recusado 555666"},
         [](Bancada& b) {
             EXPECT_THAT(b.estado().erro.value_or(""),
                         HasSubstr("módulo não aceitou AT+CNMI=2,1,0,0,0"));
             EXPECT_THAT(b.log.lines_with("não aceitou AT+CNMI"), SizeIs(1));
         }},
        {"atv0_salvo",
         "cinterion",
         [](Bancada& b) { b.modulo.set_v0(true); },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000014", "numerico 777888")); },
         {"numerico 777888"},
         [](Bancada& b) { EXPECT_TRUE(b.estado().presente); }},
        {"so_cr",
         "simcom",
         [](Bancada& b) { b.modulo.set_so_cr(true); },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000015", "fim de linha CR 999000")); },
         {"fim de linha CR 999000"},
         nothing},
        // Still booting: the first ATs are lost; found within the 5 s.
        {"primeira_resposta_tardia",
         "quectel",
         [](Bancada& b) { b.modulo.set_arranque(4500ms); },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000016", "acordou tarde 121212")); },
         {"acordou tarde 121212"},
         [](Bancada& b) {
             // At least two lost ATs show that the task kept trying through the 4.5 s start, and
             // the next check that it did so without a warning.
             EXPECT_GE(b.modulo.count("#ignorado AT"), 2u);
             EXPECT_THAT(b.log.lines_with("warning"), IsEmpty());
         }},
        // The family's own unsolicited line between each header and its PDU.
        {"linha_entre_cabecalho_e_pdu",
         "cinterion",
         [](Bancada& b) {
             // Both ways of reading are covered: AT+CMGL finds the message stored beforehand,
             // AT+CMGR fetches the one announced later. The count of -1 repeats the injection
             // every time.
             for (const char* cmd : {"AT+CMGL", "AT+CMGR"}) {
                 b.modulo.inject(cmd, sim::PosicaoUrc::apos_cabecalho, b.modulo.familia().urc, -1);
                 b.modulo.inject(cmd, sim::PosicaoUrc::apos_cabecalho, "^SMMEMFULL: \"SM\"", -1);
                 // A line no list of known prefixes would hold, so it cannot be skipped by name.
                 b.modulo.inject(cmd, sim::PosicaoUrc::apos_cabecalho, "VENDOR THING 7", -1);
             }
             b.modulo.store(message("+5511900000017", "listada 131313"));
         },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000018", "lida 141414")); },
         {"listada 131313", "lida 141414"},
         nothing},
        // Six hex digits lost once: read again, intact, never queued as hex.
        {"pdu_danificado_uma_vez",
         "simcom",
         [](Bancada& b) { b.modulo.set_danificar("AT+CMGR", 1); },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000019", "Seu código é 4821")); },
         {"Seu código é 4821"},
         [](Bancada& b) {
             // Shows that the damage did happen, so the correct text in the queue came from
             // another read.
             EXPECT_EQ(b.modulo.count("#dano"), 1u);
             EXPECT_THAT(b.log.lines_with("não pôde ser decodificado"), IsEmpty());
         }},
        {"pdu_sem_smsc",
         "huawei",
         [](Bancada& b) {
             b.modulo.set_sem_smsc(true);
             b.modulo.store(message("+5511900000020", "sem centro 151515"));
         },
         [](Bancada& b) { b.modulo.deliver(message("+5511900000021", "Olá, sem SMSC 161616")); },
         {"sem centro 151515", "Olá, sem SMSC 161616"},
         nothing},
        // +CMT: queued first, then AT+CNMA (service 1) — and none without it.
        {"cmt_com_cnma",
         "huawei",
         nothing,
         [](Bancada& b) {
             // The callback stays registered after this step returns, so it owns what it uses: a
             // copy of the path and a shared counter. The counter is atomic because commands may
             // be handled on another thread.
             auto before = std::make_shared<std::atomic<int>>(0);
             auto fila = b.fila;
             b.modulo.on_command([fila, before](const std::string& cmd) {
                 // An empty queue when AT+CNMA arrives would mean the SMS was confirmed before it
                 // was saved, and a crash in between would lose it.
                 if (cmd == "AT+CNMA" && config::list_queue(fila).empty()) {
                     ++*before;
                 }
             });
             b.modulo.deliver_direct(message("+5511900000022", "direto classe 0 171717"));
             ASSERT_TRUE(b.modulo.wait_for("AT+CNMA", 10s));
             EXPECT_EQ(before->load(), 0);
         },
         {"direto classe 0 171717"},
         [](Bancada& b) { EXPECT_EQ(b.modulo.count("AT+CNMA"), 1u); }},
        {"cmt_sem_cnma",
         "simcom",
         nothing,
         [](Bancada& b) {
             b.modulo.deliver_direct(message("+5511900000023", "direto sem confirmar 181818"));
         },
         {"direto sem confirmar 181818"},
         [](Bancada& b) { EXPECT_EQ(b.modulo.count("AT+CNMA"), 0u); }},
        // A listing that takes longer than its silence limit, entries arriving all along.
        {"listagem_lenta",
         "wavecom",
         [](Bancada& b) {
             // Has to be set here, before the context is handed to the task.
             b.ctx.limites.listagem_pausa = 1s;
             for (int i = 0; i < 8; ++i) {
                 b.modulo.store(
                     message("+551190000003" + std::to_string(i), "lenta " + std::to_string(i)));
             }
             // Eight entries at 400 ms take about 3.2 s, well over the 1 s limit, yet no single
             // gap reaches it. A limit on the whole listing would fail here; one on silence does
             // not.
             b.modulo.set_lento("AT+CMGL", 400ms);
         },
         nothing,
         {"lenta 0", "lenta 1", "lenta 2", "lenta 3", "lenta 4", "lenta 5", "lenta 6", "lenta 7"},
         [](Bancada& b) { EXPECT_THAT(b.log.lines_with("timeout: AT+CMGL"), IsEmpty()); }},
        // One index whose delete keeps failing: the others are read past it.
        {"indice_que_nao_apaga",
         "quectel",
         [](Bancada& b) {
             for (int i = 1; i <= 3; ++i) {
                 b.modulo.store(
                     message("+551190000004" + std::to_string(i), "apagar " + std::to_string(i)));
             }
             // Only the delete of index 1 fails, and it does so until clear_faults().
             b.modulo.set_fault("AT+CMGD=1", "+CMS ERROR: 321", -1);
         },
         [](Bancada& b) {
             ASSERT_TRUE(eventually([&] { return b.modulo.messages().size() == 1; }));
             // Polls go by; the other two are gone, the first stays, logged once.
             auto listings = b.modulo.count("AT+CMGL");
             // The third argument is a total, not an increase, hence the count taken just before
             // plus 2.
             ASSERT_TRUE(b.modulo.wait_for("AT+CMGL", 10s, listings + 2));
             EXPECT_THAT(b.log.lines_with("não pôde ser apagado"), SizeIs(1));
             // From here the delete can succeed. "apagar 1" has been listed over and over by now,
             // and must still be in the queue just once.
             b.modulo.clear_faults();
             b.modulo.store(message("+5511900000049", "stored without +CMTI"));
         },
         {"apagar 1", "apagar 2", "apagar 3", "stored without +CMTI"},
         nothing},
        // A SIM full of outgoing messages: said once; once the user deletes one, the SMS the
        // network held arrives.
        {"chip_cheio_de_enviadas",
         "huawei",
         [](Bancada& b) {
             b.modulo.set_capacidade(4);
             for (int i = 0; i < 4; ++i) {
                 b.modulo.store(outgoing(i));
             }
         },
         [](Bancada& b) {
             // All 4 places are taken by outgoing messages, so the network has to keep this one.
             b.modulo.deliver(message("+5511900000050", "esperou vaga 191919"));
             EXPECT_EQ(b.modulo.waiting_at_network(), 1u);
             // The error appears only once the task has looked at the memory, so it is waited for.
             // `erro` may be empty until then.
             ASSERT_TRUE(eventually([&] {
                 return b.estado().erro.value_or("").find("memória do chip cheia") !=
                        std::string::npos;
             }));
             auto polls = b.modulo.count("AT+CMGL");
             ASSERT_TRUE(b.modulo.wait_for("AT+CMGL", 10s, polls + 2));
             EXPECT_THAT(b.log.lines_with("memória do chip cheia"), SizeIs(1));
             EXPECT_THAT(b.textos(), IsEmpty());
             // Plays the user freeing one place.
             b.modulo.erase(1);
         },
         {"esperou vaga 191919"},
         [](Bancada& b) {
             // Four outgoing less the one erased. The SMS that took the free place was queued and
             // then deleted.
             EXPECT_EQ(b.modulo.messages().size(), 3u); // the user's outgoing messages stay
             // The error may clear a little after the SMS is queued, so this waits.
             EXPECT_TRUE(eventually([&] { return !b.estado().erro; }));
         }},
        // A silent restart (autobaud, no start-up line): AT+CNMI? shows it at the next poll.
        {"reinicio_silencioso",
         "wavecom",
         nothing,
         [](Bancada& b) {
             b.modulo.restart();
             ASSERT_TRUE(
                 eventually([&] { return !b.log.lines_with("módulo reiniciado").empty(); }));
             // The total counts from start-up, so 2 means the setting was sent again after the
             // restart. Delivering earlier could leave the SMS without an announcement.
             ASSERT_TRUE(b.modulo.wait_for("AT+CNMI=2", 10s, 2));
             b.modulo.deliver(message("+5511900000051", "depois do reinicio 202122"));
         },
         {"depois do reinicio 202122"},
         [](Bancada& b) { EXPECT_EQ(b.modulo.mode(), 0); }},
    };
    return all;
}

// The parameter is an index into cenarios().
class FamiliaTest : public ::testing::TestWithParam<std::size_t> {};

// The order matters: the quirk is set before the task starts, traffic begins once the slot is
// ready, and the queue is compared twice with two polls in between.
TEST_P(FamiliaTest, EverySmsOnceAndTheSlotOnline) {
    const Cenario& c = cenarios().at(GetParam());
    test::TempDir dir;
    sim::Simulador simulador{1, dir / "links"};
    sim::Modulo& modulo = simulador.modulo(1);
    modulo.set_familia(sim::familia(c.familia));
    // The module starts in mode 1, text, so the task has to select PDU mode itself, and again
    // after a restart.
    modulo.set_default_mode(1, true);
    test::CapturaLog log;
    const auto fila = dir / "fila";
    std::filesystem::create_directories(fila);
    ContextoPorta ctx;
    ctx.chave = "0123456789abcdef";
    ctx.porta = modulo.link().string();
    ctx.slot = 1;
    // Short enough for two further polls to fit in the 10 s waits.
    ctx.poll_seconds = 1;
    // The task writes this record and Bancada::estado() reads it.
    ctx.estado = std::make_shared<RegistroPorta>();
    ctx.entrada = ContextoEntrada{fila, std::make_shared<config::Notificacao>()};
    Bancada b{modulo, ctx, log, fila};
    c.antes(b);
    auto clock = std::make_shared<test::RelogioTeste>(1.0);
    // Declared last, so destroyed first, while the module, log and directory still exist.
    auto task = start_port_task(ctx, clock);
    ASSERT_TRUE(task.has_value());
    // The AT+CMGL count shows that set-up has got as far as the first listing.
    ASSERT_TRUE(eventually([&] {
        auto e = b.estado();
        return e.simPronto && e.conectada && modulo.count("AT+CMGL") > 0;
    })) << "never ready";
    c.durante(b);
    // A failed ASSERT inside a lambda leaves only that lambda, so the test has to stop here
    // itself.
    if (HasFatalFailure()) {
        return;
    }
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto esperados = sorted(c.esperados);
    EXPECT_TRUE(eventually([&] { return sorted(b.textos()) == esperados; }))
        << ::testing::PrintToString(b.textos());
    // Two more polls: nothing queued twice, nothing received left on the SIM.
    auto polls = modulo.count("AT+CMGL");
    // Counted from after the queue matched, so both polls had the chance to queue something twice.
    EXPECT_TRUE(modulo.wait_for("AT+CMGL", 10s, polls + 2));
    EXPECT_EQ(sorted(b.textos()), esperados);
    for (const auto& mem : {"SM", "ME"}) {
        for (const auto& [i, m] : modulo.messages(mem)) {
            // An empty `pdu` marks a message made by message(), which should have been deleted.
            // Those from outgoing() may stay.
            EXPECT_FALSE(m.pdu.empty()) << mem << " " << i << " left: " << m.texto;
        }
    }
    auto e = b.estado();
    EXPECT_EQ(config::port_status(e.conectada, e.simPronto, e.creg), "Online");
    EXPECT_THAT(log.lines_with("não pôde ser decodificado"), IsEmpty());
    // Runs while the task is still working, so a scenario can wait for a late change here.
    c.depois(b);
    task->request_stop();
}

// The end of the range is excluded, so the indices are 0 to size() - 1 and a new row needs no
// change here.
INSTANTIATE_TEST_SUITE_P(Cenarios, FamiliaTest, ::testing::Range<std::size_t>(0, cenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(cenarios()[info.param].nome);
                         });

} // namespace
} // namespace sms::modem
