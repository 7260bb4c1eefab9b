// The synchronisation task against the local panel: real HTTP, real files.
#include "config/credencial.hpp"
#include "config/fila.hpp"
#include "config/fila_morta.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/painel_fixture.hpp"
#include "nuvem/pareamento.hpp"
#include "nuvem/sincronizacao.hpp"
#include "parse/tempo.hpp"
#include "support/captura_log.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace sms::nuvem {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

EstadoSlot slot(std::uint32_t n, std::string porta, std::optional<std::uint32_t> csq = 20) {
    EstadoSlot s;
    s.slot = n;
    s.porta = std::move(porta);
    s.conectada = true;
    s.presente = true;
    s.simPronto = true;
    s.operadora = "Vivo";
    s.numero = "+5511987654321";
    s.imsi = "724060000000001";
    s.csq = csq;
    s.creg = 1;
    return s;
}

class Sincronizacao : public test_painel::PainelFixture {
protected:
    void SetUp() override {
        PainelFixture::SetUp();
        lista = {ChipeiraVista{"0123456789abcdef", true, {slot(1, "COM3"), slot(2, "COM4")}}};
    }

    config::Credencial link(const std::string& chave = "0123456789abcdef") {
        return PainelFixture::link(chave);
    }

    TarefaSincronizacao make_task() { return TarefaSincronizacao(options()); }

    config::SmsPendente queue_sms(const std::string& chave, const std::string& texto) {
        config::SmsPendente s;
        s.id = config::new_sms_id();
        s.chipeira = chave;
        s.slot = 2;
        s.porta = "COM4";
        s.imsi = "724060000000001";
        s.numero = "+5511987654321";
        s.de = "+5511912345678";
        s.data = "25/01/31,14:05:09-12";
        s.texto = texto;
        s.codigo = "4821";
        s.recebidoEm = parse::format_rfc3339_millis(std::chrono::system_clock::now());
        EXPECT_TRUE(config::enqueue_sms(s, despertar));
        return s;
    }

    Json chipeira(const std::string& id) { return painel->get("chipeiras/" + id + "?sms=1000"); }
};

TEST_F(Sincronizacao, PublishesStatusThenUploadsAndEmptiesTheQueue) {
    test::CapturaLog log;
    auto cred = link();
    auto task = make_task();
    auto sms = queue_sms(cred.chave, "Seu código é 4821. Olá, ação!");

    task.ciclo(); // status first: no success yet, so no upload in this cycle
    auto view = chipeira(cred.chipeiraId);
    auto portas = view["documento"]["dados"]["portas"];
    ASSERT_EQ(portas.size(), 2u) << view.dump(2);
    EXPECT_EQ(portas[1]["porta"], "COM4");
    EXPECT_EQ(portas[1]["status"], "Online");
    EXPECT_EQ(view["documento"]["dados"]["agente"]["fila"], 1);
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "ok");

    task.ciclo();
    view = chipeira(cred.chipeiraId);
    ASSERT_EQ(view["sms"].size(), 1u) << view.dump(2);
    const auto& doc = view["sms"][0];
    EXPECT_EQ(doc["id"], sms.id);
    EXPECT_EQ(doc["dados"]["texto"], sms.texto);
    EXPECT_EQ(doc["dados"]["codigo"], "4821");
    EXPECT_EQ(doc["dados"]["de"], "+5511912345678");
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(log.lines_with("SMS da Porta2 enviado ao painel").size(), 1u);

    auto st = state();
    EXPECT_EQ(st["filaPendente"], 0);
    EXPECT_EQ(st["chipeiras"][0]["chipeiraId"], cred.chipeiraId);
    EXPECT_EQ(st["chipeiras"][0]["vinculada"], true);
    EXPECT_EQ(st["chipeiras"][0]["rotulo"], "COM3 a COM4");
}

// The newest SMS's reception time goes to the state file for the assistant's card: while it
// waits in the queue, and still after the queue is empty.
TEST_F(Sincronizacao, StateFileKeepsTheNewestSmsTime) {
    auto cred = link();
    auto task = make_task();
    task.ciclo();
    EXPECT_FALSE(state()["chipeiras"][0].contains("ultimoSmsEm"));

    auto at = [&](const std::string& chave, const std::string& recebido) {
        auto sms = queue_sms(chave, "texto");
        // By its id: SMS queued in the same millisecond sort by id, not by age.
        for (const auto& e : config::list_queue()) {
            if (e.sms.id == sms.id) {
                config::remove_from_queue(e.path);
            }
        }
        sms.id = config::new_sms_id();
        sms.recebidoEm = recebido;
        ASSERT_TRUE(config::enqueue_sms(sms, despertar));
    };
    // The newer first, so the listing order is not what decides.
    at(cred.chave, "2025-01-31T15:00:00.000Z");
    at(cred.chave, "2025-01-31T14:05:09.120Z");
    at("fedcba9876543210", "2025-02-01T00:00:00.000Z"); // another chipeira's

    task.ciclo();
    EXPECT_EQ(state()["chipeiras"][0]["ultimoSmsEm"], "2025-01-31T15:00:00.000Z");
    task.ciclo();
    EXPECT_EQ(chipeira(cred.chipeiraId)["sms"].size(), 2u);
    EXPECT_EQ(state()["chipeiras"][0]["ultimoSmsEm"], "2025-01-31T15:00:00.000Z");
}

TEST_F(Sincronizacao, UnchangedStatusWaitsForTheHeartbeat) {
    auto cred = link();
    auto task = make_task();
    task.ciclo();
    painel->del("requisicoes");
    auto patches = [&] {
        int n = 0;
        for (const auto& r : painel->requests("/v1/")) {
            n += r["metodo"] == "PATCH";
        }
        return n;
    };
    avanco = 30s;
    task.ciclo();
    EXPECT_EQ(patches(), 0) << "unchanged and younger than 60 s";
    avanco = 61s;
    task.ciclo();
    EXPECT_EQ(patches(), 1) << "heartbeat";
    lista[0].portas[0].csq = 7; // a changed slot goes out at the next cycle
    avanco = 62s;
    task.ciclo();
    EXPECT_EQ(patches(), 2);
}

// The outage is logged once (both paths fail the same way), each path waits 10 s, then 20 s
// (the fixture draws the longest wait of the backoff), and one line tells the recovery.
TEST_F(Sincronizacao, PanelDownKeepsTheSmsAndRetriesWithBackoff) {
    test::CapturaLog log;
    auto cred = link();
    auto task = make_task();
    task.ciclo(); // connected
    queue_sms(cred.chave, "primeira");
    painel->post("fora", {{"segundos", 60}, {"modo", "fechar"}});
    lista[0].portas[0].csq = 3; // forces a status request in every cycle
    task.ciclo();
    const auto sent = painel->requests("/v1/").size();
    task.ciclo(); // inside the 10 s pause: nothing is sent
    EXPECT_EQ(painel->requests("/v1/").size(), sent);
    EXPECT_EQ(config::list_queue().size(), 1u);
    // One line for both paths: the same failure.
    EXPECT_EQ(log.lines_with("COM3 a COM4: painel: ").size(), 1u);
    EXPECT_EQ(log.lines_with("SMS: painel: ").size(), 0u);
    EXPECT_NE(state()["chipeiras"][0]["nuvem"].get<std::string>(), "ok");

    avanco = 11s;
    lista[0].portas[0].csq = 4;
    task.ciclo(); // same failure again: no second warning; now 20 s
    EXPECT_EQ(log.lines_with(": painel: ").size(), 1u);
    const auto second = painel->requests("/v1/").size();
    painel->del("fora");
    avanco = 30s;
    task.ciclo();
    EXPECT_EQ(painel->requests("/v1/").size(), second) << "the second wait is 20 s";

    avanco = 32s;
    task.ciclo();
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(chipeira(cred.chipeiraId)["sms"].size(), 1u);
    EXPECT_EQ(log.lines_with("conexão com o painel restabelecida").size(), 1u);
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "ok");
}

TEST_F(Sincronizacao, SmsAlreadyInThePanelCountsAsStored) {
    auto cred = link();
    auto task = make_task();
    task.ciclo();
    auto sms = queue_sms(cred.chave, "duplicada");
    painel->post("chipeiras/" + cred.chipeiraId + "/sms",
                 {{"documentos", Json::array({{{"id", sms.id}, {"fields", Json::object()}}})}});
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(chipeira(cred.chipeiraId)["sms"].size(), 1u);
}

TEST_F(Sincronizacao, RefusedRefreshTokenRetiresTheChipeira) {
    test::CapturaLog log;
    auto cred = link();
    painel->post("chipeiras/" + cred.chipeiraId + "/revogar", Json::object());
    auto task = make_task();
    task.ciclo();
    EXPECT_FALSE(std::filesystem::exists(config::credential_path(cred.chave)));
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "aguardando código");
    EXPECT_EQ(state()["chipeiras"][0]["vinculada"], false);
    EXPECT_EQ(
        log.lines_with("COM3 a COM4 desvinculada no painel: aguardando um código novo").size(), 1u);
}

// The panel deleted the chipeira document: the update's 404 is confirmed by reading the
// document (Firestore's NOT_FOUND naming it, as the REST reference's google.rpc.Status body
// {"error":{"code":404,"message":"Document \"projects/…/chipeiras/ID\" not found.",
// "status":"NOT_FOUND"}}), the chipeira is retired and its queued SMS are kept aside.
TEST_F(Sincronizacao, ChipeiraDeletedInThePanelRetiresItAndKeepsItsSmsAside) {
    test::CapturaLog log;
    auto cred = link();
    auto task = make_task();
    task.ciclo();
    painel->del("chipeiras/" + cred.chipeiraId);
    const auto sms = queue_sms(cred.chave, "sem destino");
    lista[0].portas[0].csq = 9;
    painel->del("requisicoes");
    task.ciclo(); // 404 on the status update, then on the read: retired in this cycle
    EXPECT_FALSE(std::filesystem::exists(config::credential_path(cred.chave)));
    const auto reqs = painel->requests("/v1/");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["metodo"], "PATCH");
    EXPECT_EQ(reqs[1]["metodo"], "GET");
    EXPECT_TRUE(config::list_queue().empty());
    const auto aside = config::dead_letter_dir(config::queue_dir());
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(aside)) {
        if (e.path().extension() == ".json") {
            kept.push_back(e.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(config::sms_from_json(test::read_all(kept[0]))->id, sms.id);
    auto motivo = kept[0];
    motivo += ".motivo.txt";
    EXPECT_EQ(test::read_all(motivo), "desvinculada");
    EXPECT_EQ(state()["filaRecusada"], 1);
    EXPECT_EQ(state()["filaPendente"], 0);
    EXPECT_EQ(log.lines_with("1 SMS ainda não enviados guardados em fila/recusadas").size(), 1u);
}

TEST_F(Sincronizacao, WithoutAnyLinkQueuedSmsAreDiscarded) {
    auto task = make_task();
    queue_sms("0123456789abcdef", "ninguém recebe");
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "aguardando código");
    EXPECT_TRUE(painel->requests("/v1/").empty());
}

TEST_F(Sincronizacao, LinkedChipeiraOutsideTheListUploadsOnlyAfterASuccess) {
    auto cred = link("fedcba9876543210");
    auto task = make_task(); // the list has another chipeira only
    queue_sms(cred.chave, "espera");
    task.ciclo();
    task.ciclo();
    EXPECT_EQ(config::list_queue().size(), 1u) << "no success since start: stays queued";
    EXPECT_TRUE(painel->requests("/v1/").empty());
}

TEST_F(Sincronizacao, ANewCredentialFileIsPickedUpAtTheNextCycle) {
    test::CapturaLog log;
    auto task = make_task();
    task.ciclo();
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "aguardando código");
    auto cred = link();
    task.ciclo();
    EXPECT_EQ(
        log.lines_with("chipeira vinculada (" + cred.chipeiraId + "): conectando ao painel").size(),
        1u);
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "ok");
    config::delete_credential(cred.chave);
    task.ciclo();
    EXPECT_EQ(state()["chipeiras"][0]["nuvem"], "aguardando código");
}

TEST_F(Sincronizacao, RunStopsWhenAskedAndWakesOnANewSms) {
    auto cred = link();
    OpcoesSincronizacao o;
    o.chipeiras = [this] { return lista; };
    o.despertar = &despertar;
    o.espera_ciclo = 60s; // only the notification can start the next cycle in time
    TarefaSincronizacao task(std::move(o));
    std::stop_source stop;
    std::jthread runner([&] { task.executar(stop.get_token()); });
    // First cycle connects; the upload needs a second one, which the notification starts.
    for (int i = 0; i < 500 && !std::filesystem::exists(config::state_path()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    queue_sms(cred.chave, "acorda");
    bool delivered = false;
    for (int i = 0; i < 500 && !delivered; ++i) {
        std::this_thread::sleep_for(10ms);
        delivered = config::list_queue().empty();
    }
    EXPECT_TRUE(delivered);
    stop.request_stop();
    runner.join();
}

// The PC stays awake from the first linked chipeira to the last one's unlink (here, on the PC
// or by the panel), asked once per change; a refused request is asked again next cycle.
TEST_F(Sincronizacao, KeepsThePcAwakeExactlyWhileAChipeiraIsLinked) {
    test::CapturaLog log;
    std::vector<bool> calls;
    bool refuse = false;
    auto o = options();
    o.manter_acordado = [&](bool on) -> Result<> {
        calls.push_back(on);
        return refuse ? Result<>(fail(Error("negado", {"acesso negado"}))) : Result<>();
    };
    TarefaSincronizacao task(std::move(o));
    using Calls = std::vector<bool>;

    task.ciclo();
    EXPECT_EQ(calls, Calls{}) << "nothing linked: nothing to ask";
    auto first = link();
    auto second = link("fedcba9876543210");
    task.ciclo();
    task.ciclo();
    EXPECT_EQ(calls, Calls{true});
    EXPECT_EQ(log.lines_with("PC mantido acordado enquanto houver chipeira vinculada").size(), 1u);
    config::delete_credential(first.chave);
    task.ciclo();
    EXPECT_EQ(calls, Calls{true}) << "one is still linked";
    config::delete_credential(second.chave);
    task.ciclo();
    EXPECT_EQ(calls, (Calls{true, false}));
    EXPECT_EQ(log.lines_with("nenhuma chipeira vinculada: o PC pode voltar a dormir").size(), 1u);

    refuse = true;
    auto third = link();
    task.ciclo();
    task.ciclo();
    EXPECT_EQ(calls, (Calls{true, false, true, true}));
    EXPECT_EQ(log.lines_with("não foi possível manter o PC acordado: negado: acesso negado").size(),
              2u);
    refuse = false;
    task.ciclo();
    task.ciclo();
    EXPECT_EQ(calls, (Calls{true, false, true, true, true}));

    // Deleted in the panel: the task retires the chipeira and lets the PC sleep.
    painel->del("chipeiras/" + third.chipeiraId);
    lista[0].portas[0].csq = 9; // a changed slot: the next cycle asks the panel
    task.ciclo();
    EXPECT_FALSE(std::filesystem::exists(config::credential_path(third.chave)));
    EXPECT_EQ(calls, (Calls{true, false, true, true, true, false}));
}

TEST_F(Sincronizacao, TheRunLetsThePcSleepWhenItEnds) {
    test::CapturaLog log;
    link();
    std::vector<bool> calls;
    auto o = options();
    o.manter_acordado = [&](bool on) -> Result<> {
        calls.push_back(on);
        return {};
    };
    o.espera_ciclo = 60s;
    TarefaSincronizacao task(std::move(o));
    std::stop_source stop;
    stop.request_stop();
    // Stopped before its first cycle: it never asked, so it has nothing to give back.
    task.executar(stop.get_token());
    EXPECT_TRUE(calls.empty());
    task.ciclo();
    task.executar(stop.get_token());
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(log.lines_with("nenhuma chipeira vinculada").empty()) << "it is still linked";
}

} // namespace
} // namespace sms::nuvem
