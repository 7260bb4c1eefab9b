// The port task and the SMS intake end to end: the real serial code over the simulator's
// pseudo-terminals, with a test clock that makes the long pauses instant.
#include "config/fila.hpp"
#include "config/partes.hpp"
#include "modem/entrada.hpp"
#include "modem/tarefa.hpp"
#include "support/captura_log.hpp"
#include "support/relogio_teste.hpp"
#include "support/temp_dir.hpp"

#include "simulador.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

namespace sms::modem {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Polls pred every 5 ms, at most `limit` of real time.
template <class P> bool eventually(P pred, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

class TarefaTest : public ::testing::Test {
protected:
    TarefaTest() {
        std::filesystem::create_directories(fila);
        ctx.chave = "0123456789abcdef";
        ctx.porta = modulo().link().string();
        ctx.slot = 3;
        ctx.baud = 115200;
        ctx.poll_seconds = 1;
        ctx.estado = std::make_shared<RegistroPorta>();
        ctx.entrada = ContextoEntrada{fila, despertar};
    }
    ~TarefaTest() override { stop(); }

    sim::Modulo& modulo() { return simulador.modulo(1); }
    std::string label() const { return "[Porta3 " + ctx.porta + "]"; }
    EstadoPorta estado() const { return ctx.estado->copia(); }

    void start() {
        auto t = start_port_task(ctx, clock);
        ASSERT_TRUE(t.has_value());
        task = std::move(*t);
    }
    void stop() {
        if (task.joinable()) {
            task.request_stop();
            task.join();
        }
    }
    // Initialised with the SIM and done with the first full read.
    void start_and_wait_ready() {
        start();
        ASSERT_TRUE(eventually([&] { return !log.lines_with(label() + " +55").empty(); }))
            << "no ready line";
        ASSERT_TRUE(modulo().wait_for("AT+CMGL", 5s));
    }

    test::TempDir dir;
    sim::Simulador simulador{1, dir / "links"};
    std::filesystem::path fila = dir / "fila";
    std::shared_ptr<config::Notificacao> despertar = std::make_shared<config::Notificacao>();
    std::shared_ptr<test::RelogioTeste> clock = std::make_shared<test::RelogioTeste>(1.0);
    test::CapturaLog log;
    ContextoPorta ctx;
    std::jthread task;
};

TEST_F(TarefaTest, InitialisesPublishesAndQueuesSmsBeforeDeletingIt) {
    modulo().set_operator("VIVO");
    modulo().set_signal(17, 5);
    sim::MensagemSim stored;
    stored.de = "+5521911112222";
    stored.texto = "Pedido 123456 entregue";
    modulo().store(stored);

    // At every AT+CMGD the queue must already hold every SMS read so far.
    std::atomic<int> deletes_before_file{0};
    modulo().on_command([&](const std::string& cmd) {
        if (cmd.starts_with("AT+CMGD=")) {
            auto n = modulo().count("AT+CMGD=");
            if (config::list_queue(fila).size() < n) {
                ++deletes_before_file;
            }
        }
    });
    start_and_wait_ready();
    ASSERT_TRUE(modulo().wait_for("AT+CMGD=1", 5s));

    EstadoPorta e = estado();
    EXPECT_TRUE(e.presente);
    EXPECT_TRUE(e.conectada);
    EXPECT_TRUE(e.simPronto);
    EXPECT_EQ(e.numero, "+5511988000001");
    EXPECT_EQ(e.imsi, "724031234500001");
    EXPECT_EQ(e.operadora, "Vivo");
    EXPECT_EQ(e.csq, 17u);
    EXPECT_EQ(e.creg, 5u);
    EXPECT_EQ(e.erro, std::nullopt);
    EXPECT_THAT(log.lines(), Contains("info " + label() + " +5511988000001 | CSQ 17 | CREG 5"));

    // Announced by +CMTI: a UCS2 body with a code and a character outside the BMP.
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 1; }));
    despertar->try_take();
    sim::MensagemSim msg;
    msg.de = "+5511987654321";
    msg.data = "25/01/31,11:05:09-12";
    msg.texto = "Olá! Seu código é 4821 😀";
    msg.ucs2 = true;
    auto idx = modulo().deliver(msg);
    ASSERT_TRUE(modulo().wait_for("AT+CMGD=" + std::to_string(idx), 5s, idx == 1 ? 2 : 1));

    auto queue = config::list_queue(fila);
    ASSERT_EQ(queue.size(), 2u);
    const auto& first = queue[0].sms;
    EXPECT_EQ(first.de, "+5521911112222");
    EXPECT_EQ(first.texto, "Pedido 123456 entregue");
    EXPECT_EQ(first.codigo, "123456");
    const auto& sms = queue[1].sms;
    EXPECT_THAT(sms.id, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(sms.id, first.id);
    EXPECT_EQ(sms.chipeira, "0123456789abcdef");
    EXPECT_EQ(sms.slot, 3u);
    EXPECT_EQ(sms.porta, ctx.porta);
    EXPECT_EQ(sms.imsi, "724031234500001");
    EXPECT_EQ(sms.numero, "+5511988000001");
    EXPECT_EQ(sms.de, "+5511987654321");
    EXPECT_EQ(sms.data, "25/01/31,11:05:09-12");
    EXPECT_EQ(sms.texto, "Olá! Seu código é 4821 😀");
    EXPECT_EQ(sms.codigo, "4821");
    EXPECT_TRUE(
        std::regex_match(sms.recebidoEm, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_TRUE(despertar->try_take()); // the cloud task was woken
    EXPECT_THAT(log.lines(), Contains("info " + label() + " SMS de +5511987654321 | código 4821"));

    EXPECT_EQ(deletes_before_file.load(), 0);
    EXPECT_TRUE(
        eventually([&] { return modulo().messages().empty(); })); // logged before it is done
    // And the log's own order: each read, then its delete (the stored one came with the
    // listing, whose PDUs need no AT+CMGR).
    std::vector<std::string> reads;
    for (auto& entry : modulo().log()) {
        if (entry.texto.starts_with("AT+CMGL") || entry.texto.starts_with("AT+CMGR=") ||
            entry.texto.starts_with("AT+CMGD=")) {
            reads.push_back(entry.texto);
        }
    }
    ASSERT_GE(reads.size(), 4u);
    EXPECT_EQ(reads[0], "AT+CMGL=4");
    EXPECT_EQ(reads[1], "AT+CMGD=1");
    // The announced one: read by its AT+CMGR, or by a poll's listing that came first.
    const std::string deleted = "AT+CMGD=" + std::to_string(idx);
    auto d = std::find(reads.rbegin(), reads.rend(), deleted);
    ASSERT_NE(d, reads.rend());
    auto read = std::find_if(d, reads.rend(), [&](const std::string& x) {
        return x == "AT+CMGR=" + std::to_string(idx) || x == "AT+CMGL=4";
    });
    EXPECT_NE(read, reads.rend()) << ::testing::PrintToString(reads);
}

TEST_F(TarefaTest, NotificationsAreSortedAndReadOnceEach) {
    ctx.poll_seconds = 3600; // no full read in this test
    start_and_wait_ready();
    for (int i = 1; i <= 5; ++i) {
        sim::MensagemSim m;
        m.texto = "mensagem " + std::to_string(i);
        modulo().store(m);
    }
    // 5, 3, 5 and an empty slot between two drains.
    modulo().send_raw("\r\n+CMTI: \"SM\",5\r\n\r\n+CMTI: \"SM\",3\r\n\r\n+CMTI: \"SM\",5\r\n"
                      "\r\n+CMTI: \"SM\",9\r\n");
    ASSERT_TRUE(modulo().wait_for("AT+CMGR=9", 5s));
    std::this_thread::sleep_for(300ms); // a second read of 5 would come now
    std::vector<std::string> cmds;
    for (auto& entry : modulo().log()) {
        if (entry.texto.starts_with("AT+CMGR=") || entry.texto.starts_with("AT+CMGD=")) {
            cmds.push_back(entry.texto);
        }
    }
    EXPECT_THAT(cmds, ElementsAre("AT+CMGR=3", "AT+CMGD=3", "AT+CMGR=5", "AT+CMGD=5",
                                  "AT+CMGR=9")); // nothing at 9: no record, no delete
    auto queue = config::list_queue(fila);
    std::vector<std::string> texts;
    for (auto& entry : queue) {
        texts.push_back(entry.sms.texto);
    }
    // Same millisecond: the file names (and so the listing) may order them either way.
    EXPECT_THAT(texts, ::testing::UnorderedElementsAre("mensagem 3", "mensagem 5"));
}

TEST_F(TarefaTest, SilentPortWarnsTwiceThenChecksEveryMinuteQuietly) {
    clock = std::make_shared<test::RelogioTeste>(20.0); // the 2 s limits of AT pass in 100 ms
    clock->hold_at(6, 10s);
    modulo().set_mute(true);
    start();
    ASSERT_TRUE(eventually([&] { return clock->held(); }, 30s));
    EXPECT_THAT(clock->sleeps_from(10s), ElementsAre(10s, 10s, 60s, 60s, 60s, 60s));
    EXPECT_THAT(log.lines_with(label()),
                ElementsAre("warning " + label() + " timeout: AT (nova tentativa em 10s)",
                            "warning " + label() + " timeout: AT (nova tentativa em 10s)",
                            "info " + label() +
                                " nenhum módulo responde neste canal: fica oculto no painel "
                                "(verificação a cada 60s)"));
    EstadoPorta e = estado();
    EXPECT_FALSE(e.presente);
    EXPECT_FALSE(e.conectada);
    EXPECT_EQ(e.erro, "timeout: AT");
    std::vector<std::string> sent;
    for (const auto& entry : modulo().log()) {
        sent.push_back(entry.texto);
    }
    // AT four times at each of the six attempts: 2 s each, tried again while a booting module
    // may still answer (5 s).
    EXPECT_EQ(modulo().count("AT"), 24u) << ::testing::PrintToString(sent);
}

TEST_F(TarefaTest, AfterTheModuleAnsweredEveryFailureRetriesIn10s) {
    clock = std::make_shared<test::RelogioTeste>(20.0);
    clock->hold_at(4, 10s);
    start_and_wait_ready();
    modulo().set_mute(true);
    modulo().unplug(); // the working loop's I/O error, then openings without an answer
    modulo().replug();
    ASSERT_TRUE(eventually([&] { return clock->held(); }, 30s));
    EXPECT_THAT(clock->sleeps_from(10s), ElementsAre(10s, 10s, 10s, 10s));
    EXPECT_THAT(log.lines_with("nenhum módulo responde"), IsEmpty());
    EXPECT_EQ(log.lines_with("timeout: AT (nova tentativa em 10s)").size(), 3u);
    EXPECT_TRUE(estado().presente); // never cleared
    EXPECT_EQ(estado().erro, "timeout: AT");
}

TEST_F(TarefaTest, SimRemovedAndInsertedAgain) {
    start_and_wait_ready();
    modulo().remove_sim();
    ASSERT_TRUE(eventually([&] {
        auto e = estado();
        return !e.simPronto && e.erro == "SIM ausente ou bloqueado";
    }));
    EXPECT_THAT(log.lines(),
                Contains("info " + label() + " chip trocado ou removido, reinicializando"));
    EXPECT_TRUE(estado().conectada);
    // Initialisation retried at every poll until a SIM is there, without repeating the line.
    auto cpin = modulo().count("AT+CPIN?");
    ASSERT_TRUE(modulo().wait_for("AT+CPIN?", 10s, cpin + 2));
    EXPECT_EQ(log.lines_with("chip trocado").size(), 1u);

    modulo().insert_sim(sim::Sim{"724059999900001", "+5531977776666"});
    ASSERT_TRUE(eventually([&] {
        auto e = estado();
        return e.simPronto && e.imsi == "724059999900001";
    }));
    EXPECT_EQ(estado().numero, "+5531977776666");
    EXPECT_EQ(estado().erro, std::nullopt);

    // A swap while working is noticed by the IMSI alone.
    modulo().insert_sim(sim::Sim{"724051111100002", std::nullopt});
    ASSERT_TRUE(eventually([&] { return estado().imsi == "724051111100002"; }));
    EXPECT_EQ(log.lines_with("chip trocado").size(), 2u);
    EXPECT_TRUE(estado().simPronto);
}

TEST_F(TarefaTest, UnreadableImsiCountsAsChangedAtEveryPoll) {
    modulo().set_fault("AT+CIMI", "ERROR", -1);
    start_and_wait_ready();
    EXPECT_EQ(estado().imsi, std::nullopt);
    ASSERT_TRUE(eventually([&] { return log.lines_with("chip trocado").size() >= 2; }));
    // A full initialisation each time.
    EXPECT_TRUE(modulo().wait_for("AT+CNMI=2", 10s, 3));
}

TEST_F(TarefaTest, BusySimStorageIsWaitedFor) {
    modulo().set_cpms_busy(6);
    start_and_wait_ready();
    EXPECT_EQ(modulo().count("AT+CPMS=\""), 7u);
    auto sleeps = clock->sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1500ms), 6);
    EXPECT_TRUE(estado().simPronto);
    EXPECT_THAT(log.lines_with("warning"), IsEmpty());
}

TEST_F(TarefaTest, StorageBusyPast21AttemptsFailsTheInitialisation) {
    modulo().set_cpms_busy(25);
    start_and_wait_ready();
    EXPECT_EQ(modulo().count("AT+CPMS=\""), 21u + 5u);
    EXPECT_THAT(log.lines_with("warning"),
                ElementsAre("warning " + label() +
                            " AT+CPMS=\"SM\",\"SM\",\"SM\": +CMS ERROR: 314 (nova tentativa em "
                            "10s)"));
}

TEST_F(TarefaTest, UnplugGivesIoErrorAndReplugWorksWithoutRestart) {
    start_and_wait_ready();
    modulo().unplug();
    ASSERT_TRUE(eventually([&] { return !estado().conectada; }));
    // The operator's sentence, then the OS's own text (EIO from the pty whose other end went).
    const std::string gone = "a porta " + ctx.porta + " sumiu (cabo USB da chipeira desligado?)";
    auto io_warning = log.lines_with(gone);
    ASSERT_EQ(io_warning.size(), 1u);
    EXPECT_EQ(io_warning[0], "warning " + label() + " " + gone +
                                 ": Input/output error (os error 5) (nova tentativa em 10s)");
    // While unplugged, opening fails and is retried every 10 s (a module answered before).
    ASSERT_TRUE(eventually([&] { return clock->sleeps_from(10s).size() >= 3; }));
    for (auto d : clock->sleeps_from(10s)) {
        EXPECT_EQ(d, 10s);
    }
    EXPECT_EQ(estado().erro,
              "a porta " + ctx.porta + " não existe neste PC (chipeira desligada do USB?)");
    EXPECT_THAT(log.lines_with("No such file or directory (os error 2) (nova tentativa em 10s)"),
                Not(IsEmpty()));

    modulo().replug();
    ASSERT_TRUE(eventually([&] { return estado().conectada && estado().simPronto; }));
    sim::MensagemSim msg;
    msg.texto = "de volta";
    modulo().deliver(msg);
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 1; }));
    EXPECT_EQ(config::list_queue(fila)[0].sms.texto, "de volta");
}

TEST_F(TarefaTest, IoErrorTextInRecordHasNoPrefix) {
    start_and_wait_ready();
    // Unplug and replug at once: the working loop's I/O error is what ends this opening.
    modulo().unplug();
    const std::string gone = "a porta " + ctx.porta + " sumiu (cabo USB da chipeira desligado?)";
    ASSERT_TRUE(eventually([&] { return !log.lines_with(gone).empty(); }));
    EXPECT_THAT(log.lines_with(gone)[0], HasSubstr(gone + ": Input/output error (os error 5)"));
    // Right after giving up (before the next open fails) the record holds the sentence alone:
    // no "E/S na porta" prefix, no OS text (the log keeps that).
    ASSERT_TRUE(eventually([&] { return !estado().conectada; }));
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("E/S na porta"))));
    const auto erro = estado().erro.value_or("");
    EXPECT_THAT(erro, AnyOf(Eq(gone), HasSubstr("não existe neste PC")));
}

TEST_F(TarefaTest, UnwritableQueueKeepsTheSmsOnTheSim) {
    ctx.entrada.fila = dir / "sem-fila";
    test::write_all(ctx.entrada.fila, "um arquivo no lugar da pasta");
    start_and_wait_ready();
    sim::MensagemSim msg;
    msg.texto = "senha 7788";
    modulo().deliver(msg);
    ASSERT_TRUE(eventually([&] { return !log.lines_with("falha ao gravar").empty(); }));
    auto warn = log.lines_with("falha ao gravar")[0];
    EXPECT_THAT(warn, StartsWith("warning " + label() +
                                 " falha ao gravar SMS na fila, mantendo no chip: "));
    EXPECT_EQ(modulo().count("AT+CMGD"), 0u);
    EXPECT_EQ(modulo().messages().size(), 1u);
    EXPECT_TRUE(estado().conectada); // the task goes on
    EXPECT_EQ(log.lines_with("[Porta3").size(), log.lines_with("falha").size() + 1)
        << "only the ready line and the queue warnings";
}

TEST_F(TarefaTest, QueueFixedLaterGetsTheMessageAtTheNextFullRead) {
    ctx.entrada.fila = dir / "criada-depois";
    start_and_wait_ready();
    sim::MensagemSim msg;
    msg.texto = "Use G-482913 para entrar";
    modulo().deliver(msg);
    ASSERT_TRUE(eventually([&] { return !log.lines_with("falha ao gravar").empty(); }));
    std::filesystem::create_directories(ctx.entrada.fila);
    ASSERT_TRUE(modulo().wait_for("AT+CMGD", 10s));
    auto queue = config::list_queue(ctx.entrada.fila);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].sms.codigo, "G-482913");
    EXPECT_TRUE(
        eventually([&] { return modulo().messages().empty(); })); // logged before it is done
}

TEST_F(TarefaTest, FailedReadOrDeleteIsAWarningAndTheNextFullReadRetries) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> faults; // command prefix, reply
        std::vector<std::string> warnings;                       // one of them is logged
    };
    // A failed read leaves the message alone; a failed delete comes after the queue has it,
    // and the next full read finds the same message: the same id, so still one file. The
    // message may be read first by its +CMTI (AT+CMGR) or by a poll's listing (AT+CMGL=4,
    // whose PDUs need no AT+CMGR): both reads fail once.
    const std::vector<Case> cases = {
        {"read",
         {{"AT+CMGR", "ERROR"}, {"AT+CMGL", "ERROR"}},
         {"AT+CMGR=1: ERROR", "AT+CMGL=4: ERROR"}},
        {"delete", {{"AT+CMGD", "+CMS ERROR: 321"}}, {"AT+CMGD=1: +CMS ERROR: 321"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir here;
        sim::Simulador sim{1, here / "links"};
        std::filesystem::create_directories(here / "fila");
        ContextoPorta local = ctx;
        local.porta = sim.modulo(1).link().string();
        local.entrada.fila = here / "fila";
        local.estado = std::make_shared<RegistroPorta>();
        auto t = start_port_task(local, clock);
        ASSERT_TRUE(t.has_value());
        ASSERT_TRUE(sim.modulo(1).wait_for("AT+CMGL", 5s));
        // Past initialisation (its status line): a failure there would be an outer retry.
        ASSERT_TRUE(eventually([&] {
            return !log.lines_with("[Porta3 " + local.porta + "] +5511988000001").empty();
        }));
        for (const auto& [prefix, reply] : c.faults) {
            sim.modulo(1).set_fault(prefix, reply, 1);
        }
        sim::MensagemSim msg;
        msg.texto = "token 246810";
        sim.modulo(1).deliver(msg);
        ASSERT_TRUE(eventually([&] { return sim.modulo(1).messages().empty(); }));
        std::string label = "[Porta3 " + local.porta + "]";
        std::size_t warned = 0;
        for (const auto& w : c.warnings) {
            warned += log.lines_with("warning " + label + " " + w).size();
        }
        EXPECT_GE(warned, 1u) << ::testing::PrintToString(log.lines());
        auto queue = config::list_queue(local.entrada.fila);
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue.back().sms.codigo, "246810");
        t->request_stop();
    }
}

TEST_F(TarefaTest, GarbageAndInvalidBytesNeverFailTheWork) {
    start_and_wait_ready();
    modulo().send_raw(std::string("\xff\xfe\x00\x80garbage\r\n\x1b[0m\xc3(\r\n", 20));
    modulo().send_raw(std::string(300, '\xff'));
    sim::MensagemSim msg;
    msg.texto = "c\xf3"
                "digo 5566"; // Latin-1 bytes, as a module in the wrong mode sends
    modulo().deliver(msg);
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 1; }));
    EXPECT_EQ(config::list_queue(fila)[0].sms.texto, "c\xEF\xBF\xBD"
                                                     "digo 5566");
    // A reply with garbage inside still completes its command.
    modulo().set_fault("AT+CSQ", "+CSQ: 12,99\r\n\xff\xfe\x80\r\nOK", -1);
    ASSERT_TRUE(eventually([&] { return estado().csq == 12u; }));
    EXPECT_THAT(log.lines_with("warning"), IsEmpty());
    EXPECT_TRUE(estado().conectada);
}

TEST_F(TarefaTest, TimeoutsInTheWorkingLoopAreWarningsOnly) {
    start_and_wait_ready();
    modulo().set_fault("AT+CREG?", "", 1); // no answer once
    ASSERT_TRUE(
        eventually([&] { return !log.lines_with(label() + " timeout: AT+CREG?").empty(); }));
    EXPECT_THAT(log.lines_with("timeout: AT+CREG?"),
                ElementsAre("warning " + label() + " timeout: AT+CREG?"));
    auto opens = modulo().count("ATE0");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(modulo().count("ATE0"), opens); // the port was not closed
    EXPECT_TRUE(estado().conectada);
}

TEST_F(TarefaTest, ThreadIsNamedAfterThePort) {
    ctx.porta = "COM7"; // never opens here: only the name matters
    start();
    ASSERT_TRUE(eventually([&] { return !log.lines_with("[Porta3 COM7]").empty(); }));
    char name[32] = {};
    pthread_getname_np(task.native_handle(), name, sizeof name);
    EXPECT_STREQ(name, "modem-COM7");
    EXPECT_EQ(estado().erro, "a porta COM7 não existe neste PC (chipeira desligada do USB?)");
    EXPECT_THAT(log.lines_with("[Porta3 COM7] a porta COM7 não existe neste PC (chipeira "
                               "desligada do USB?): No such file or directory (os error 2)"),
                Not(IsEmpty()));
}

// The faults of the text-mode intake, each over the simulator's PDU mode.

// A late reply: AT+CMGR=1 answers after its time limit. Before, that answer was taken as the
// reply to AT+CMGR=2: message 1 queued as 2, then 2 deleted unread.
TEST_F(TarefaTest, LateReplyIsNeverTakenForTheNextRead) {
    clock = std::make_shared<test::RelogioTeste>(4.0); // the 8 s limit in 2 s
    ctx.poll_seconds = 3600;                           // only the notifications read
    start_and_wait_ready();
    sim::MensagemSim a;
    a.texto = "primeira mensagem 111111";
    sim::MensagemSim b;
    b.texto = "segunda mensagem 222222";
    ASSERT_EQ(modulo().store(a), 1u);
    ASSERT_EQ(modulo().store(b), 2u);
    modulo().set_late("AT+CMGR=1", 3000ms);
    modulo().send_raw("\r\n+CMTI: \"SM\",1\r\n");
    ASSERT_TRUE(
        eventually([&] { return !log.lines_with(label() + " timeout: AT+CMGR=1").empty(); }));
    modulo().send_raw("\r\n+CMTI: \"SM\",2\r\n");
    ASSERT_TRUE(modulo().wait_for("AT+CMGD=2", 10s));
    auto queue = config::list_queue(fila);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].sms.texto, b.texto);
    EXPECT_EQ(modulo().count("AT+CMGD=1"), 0u);
    ASSERT_EQ(modulo().messages().count(1), 1u); // message 1 is still on the SIM...
    modulo().send_raw("\r\n+CMTI: \"SM\",1\r\n");
    ASSERT_TRUE(modulo().wait_for("AT+CMGD=1", 10s)); // ...and read right next time
    queue = config::list_queue(fila);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue[0].sms.texto == a.texto || queue[1].sms.texto == a.texto);
    EXPECT_TRUE(estado().conectada);
}

// A module that restarts by itself comes back in its default (text) mode without +CMTI:
// noticed by its start-up lines at once, or without them at the next poll (AT+CNMI? no longer
// shows the accepted setting), and initialised again.
TEST_F(TarefaTest, ModuleRestartIsNoticedAndInitialisedAgain) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> lines;
        std::uint32_t poll_seconds;
    };
    const std::vector<Case> cases = {
        {"start-up lines", std::nullopt, 3600},
        {"quiet restart", std::vector<std::string>{}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir here;
        sim::Simulador sim{1, here / "links"};
        auto& m = sim.modulo(1);
        std::filesystem::create_directories(here / "fila");
        ContextoPorta local = ctx;
        local.porta = m.link().string();
        local.entrada.fila = here / "fila";
        local.estado = std::make_shared<RegistroPorta>();
        local.poll_seconds = c.poll_seconds;
        const std::string lbl = "[Porta3 " + local.porta + "]";
        auto t = start_port_task(local, clock);
        ASSERT_TRUE(t.has_value());
        ASSERT_TRUE(eventually([&] { return !log.lines_with(lbl + " +5511988000001").empty(); }));
        ASSERT_TRUE(m.wait_for("AT+CMGL=4", 5s));
        m.restart(c.lines);
        ASSERT_TRUE(m.wait_for("AT+CMGF=0", 10s, 2));
        ASSERT_TRUE(m.wait_for("AT+CNMI=2", 10s, 2)); // after AT+CMGF=0 was answered
        EXPECT_EQ(m.mode(), 0);
        EXPECT_THAT(log.lines_with(lbl + " módulo reiniciado"), ::testing::SizeIs(1));
        // What came between the restart and the new initialisation: no status poll with
        // start-up lines; one (the one that found the mode wrong) without them.
        std::size_t polls = 0;
        bool after = false;
        for (const auto& e : m.log()) {
            if (e.texto == "#restart") {
                after = true;
            } else if (after && e.texto == "ATE0") {
                break;
            } else if (after && e.texto == "AT+CNMI?") {
                ++polls;
            }
        }
        EXPECT_EQ(polls, c.lines && c.lines->empty() ? 1u : 0u);
        sim::MensagemSim msg;
        msg.texto = "Seu código é 4821";
        m.deliver(msg);
        ASSERT_TRUE(eventually([&] { return config::list_queue(local.entrada.fila).size() == 1; }));
        EXPECT_EQ(config::list_queue(local.entrada.fila)[0].sms.texto, "Seu código é 4821");
        // The initialisation's own full read may queue it before the record says ready.
        EXPECT_TRUE(eventually([&] { return local.estado->copia().simPronto; }));
        t->request_stop();
    }
}

// Real modules' quirks: unsolicited lines inside replies (a +CMTI there still read), the
// notification with a blank, a message announced in the module's own storage, "+CPIN: READY"
// without its OK, "COMMAND NOT SUPPORT" as an error.
TEST_F(TarefaTest, RealModuleQuirks) {
    clock = std::make_shared<test::RelogioTeste>(4.0); // the 5 s AT+CPIN? limit in about 1 s
    ctx.poll_seconds = 1;
    modulo().set_fault("AT+CPIN?", "+CPIN: READY", 1);
    modulo().inject("AT+CMGL", sim::PosicaoUrc::apos_cabecalho, "^RSSI: 12", -1);
    modulo().inject("AT+CSQ", sim::PosicaoUrc::antes_final, "^MODE: 5,4", -1);
    modulo().inject("AT+CREG?", sim::PosicaoUrc::antes, "+CREG: 1", -1);
    modulo().inject("AT+COPS?", sim::PosicaoUrc::antes_final, "RING", -1);
    sim::MensagemSim stored;
    stored.texto = "guardada antes 424242";
    modulo().store(stored);
    start_and_wait_ready();
    EXPECT_TRUE(estado().simPronto);
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 1; }));
    EXPECT_EQ(config::list_queue(fila)[0].sms.texto, stored.texto);
    EXPECT_EQ(estado().csq, 20u);
    EXPECT_EQ(estado().creg, 1u);
    EXPECT_EQ(estado().operadora, "Tim");

    // A +CMTI inside the reply to AT+CSQ is acted on.
    sim::MensagemSim inside;
    inside.texto = "anunciada dentro 515151";
    auto idx = modulo().store(inside);
    modulo().inject("AT+CSQ", sim::PosicaoUrc::antes_final, "+CMTI: \"SM\"," + std::to_string(idx),
                    1);
    ASSERT_TRUE(modulo().wait_for("AT+CMGR=" + std::to_string(idx), 10s));

    // "+CMTI: "ME", n" with a blank, in the module's own storage.
    modulo().set_cmti_spaced(true);
    modulo().set_incoming_memory("ME");
    sim::MensagemSim me;
    me.texto = "no aparelho 616161";
    modulo().deliver(me);
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 3; }));
    ASSERT_TRUE(eventually([&] { return modulo().messages("ME").empty(); }));
    std::set<std::string> texts;
    for (const auto& e : config::list_queue(fila)) {
        texts.insert(e.sms.texto);
    }
    EXPECT_EQ(texts, (std::set<std::string>{stored.texto, inside.texto, me.texto}));

    // COMMAND NOT SUPPORT ends the reply as an error at once (not a time-out).
    modulo().set_fault("AT+CSQ", "COMMAND NOT SUPPORT", 1);
    ASSERT_TRUE(eventually(
        [&] { return !log.lines_with(label() + " AT+CSQ: COMMAND NOT SUPPORT").empty(); }));
    EXPECT_THAT(log.lines_with("timeout"), IsEmpty());
    EXPECT_TRUE(estado().conectada);
}

// A long SMS: parts out of order become one SMS with the code of part 2; a message whose
// part never comes is queued after five minutes (of the task's clock) with a gap marker.
TEST_F(TarefaTest, LongSmsJoinedAndIncompleteOneQueuedAfterTheWait) {
    ctx.poll_seconds = 3600;
    start_and_wait_ready();
    sim::MensagemSim longo;
    longo.de = "+5511987654321";
    longo.texto =
        std::string(150, 'a') + " seu codigo de acesso e 739164 " + std::string(150, 'b') + " fim";
    auto idx = modulo().deliver_parts(longo, sim::pdu::Referencia{false, 77}, {3, 1, 2});
    ASSERT_EQ(idx.size(), 3u);
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 1; }));
    auto sms = config::list_queue(fila)[0].sms;
    EXPECT_EQ(sms.texto, longo.texto);
    EXPECT_EQ(sms.codigo, "739164");
    EXPECT_TRUE(eventually([&] { return modulo().messages().empty(); }));
    EXPECT_TRUE(eventually([&] { return config::list_parts(fila).empty(); }));

    sim::MensagemSim falta;
    falta.de = "+5511987654321";
    falta.texto = std::string(200, 'x') + std::string(200, 'y');
    modulo().deliver_parts(falta, sim::pdu::Referencia{true, 4000}, {3, 1});
    ASSERT_TRUE(eventually([&] { return config::list_parts(fila).size() == 2; }));
    // The resting task wakes when the wait falls due, not only at its next poll.
    clock->advance(Entrada::kEsperaPartes);
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 2; }, 30s));
    std::string gapped;
    for (const auto& e : config::list_queue(fila)) {
        if (e.sms.texto != longo.texto) {
            gapped = e.sms.texto;
        }
    }
    EXPECT_THAT(gapped, HasSubstr("[…]"));
    EXPECT_TRUE(gapped.starts_with("xxx"));
    EXPECT_TRUE(gapped.ends_with("yyy"));
    EXPECT_TRUE(eventually([&] { return config::list_parts(fila).empty(); }));
}

// The clock stands still and no poll is due: only the bytes of the +CMTI can start the read.
// No pause is taken on the way (the loop used to pause 200 ms before every drain).
TEST_F(TarefaTest, FrozenClockNotificationStillReachesTheQueue) {
    clock = std::make_shared<test::RelogioTeste>(0.0);
    ctx.poll_seconds = 3600;
    start_and_wait_ready();
    for (const char* texto : {"primeira 1111", "segunda 2222"}) {
        sim::MensagemSim msg;
        msg.texto = texto;
        modulo().deliver(msg);
    }
    ASSERT_TRUE(eventually([&] { return config::list_queue(fila).size() == 2; }));
    EXPECT_TRUE(eventually([&] { return modulo().messages().empty(); }));
    EXPECT_THAT(clock->sleeps(), IsEmpty());
    EXPECT_EQ(modulo().count("AT+CMGL"), 1u); // the first full read only
}

// The real clock and an hour to the next poll: the task is asleep on the port between polls.
class TarefaEsperaTest : public TarefaTest {
protected:
    TarefaEsperaTest() { ctx.poll_seconds = 3600; }
    void start_real_and_wait_ready() {
        auto t = start_port_task(ctx, at::relogio_real());
        ASSERT_TRUE(t.has_value());
        task = std::move(*t);
        ASSERT_TRUE(eventually([&] { return !log.lines_with(label() + " +55").empty(); }));
        ASSERT_TRUE(modulo().wait_for("AT+CMGL", 5s));
        ASSERT_TRUE(eventually([&] { return modulo().messages().empty(); }));
    }
};

TEST_F(TarefaEsperaTest, StopDuringTheWaitEndsTheTask) {
    start_real_and_wait_ready();
    std::atomic<bool> ended{false};
    std::thread joiner([&] {
        task.request_stop();
        task.join();
        ended = true;
    });
    // Without the wake-up the task would sleep until its poll, an hour away.
    bool done = eventually([&] { return ended.load(); }, 10s);
    joiner.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(estado().conectada);
    EXPECT_EQ(modulo().count("AT+CMGL"), 1u);
}

TEST_F(TarefaEsperaTest, UnplugDuringTheWaitIsAnIoError) {
    start_real_and_wait_ready();
    modulo().unplug();
    ASSERT_TRUE(eventually([&] { return !estado().conectada; }, 10s));
    EXPECT_THAT(log.lines_with(" sumiu (cabo USB da chipeira desligado?): "), SizeIs(1));
    EXPECT_TRUE(estado().erro.has_value());
    EXPECT_EQ(modulo().count("AT+CIMI"), 1u); // no poll ran: the wait itself noticed
}

} // namespace
} // namespace sms::modem
