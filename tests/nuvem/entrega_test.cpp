// SMS delivery against the local panel: what each answer of the services does to a queued SMS
// (stored, retried, chipeira retired, moved aside), batches, unreadable credentials, status
// writes under a jittering signal, and stop between requests.
#include "config/fila.hpp"
#include "config/fila_morta.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/painel_fixture.hpp"
#include "nuvem/sincronizacao.hpp"
#include "parse/tempo.hpp"
#include "support/captura_log.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace sms::nuvem {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kChave = "0123456789abcdef";
constexpr const char* kOutra = "fedcba9876543210";

EstadoSlot slot(std::uint32_t n, std::string porta, std::optional<std::uint32_t> csq = 20) {
    EstadoSlot s;
    s.slot = n;
    s.porta = std::move(porta);
    s.conectada = true;
    s.presente = true;
    s.simPronto = true;
    s.numero = "+5511987654321";
    s.imsi = "724060000000001";
    s.csq = csq;
    s.creg = 1;
    return s;
}

// Google error bodies as the services send them ({"error":{"code","message","status"}}); the
// messages are those of the Firebase Auth REST reference (Secure Token common error codes) and
// of Cloud Firestore's REST answers (google.rpc.Code names).
Json google_error(int code, const std::string& message, const std::string& status) {
    return Json{{"error", {{"code", code}, {"message", message}, {"status", status}}}};
}

class Entrega : public test_painel::PainelFixture {
protected:
    void SetUp() override {
        PainelFixture::SetUp();
        lista = {ChipeiraVista{kChave, true, {slot(1, "COM3"), slot(2, "COM4")}},
                 ChipeiraVista{kOutra, true, {slot(1, "COM5")}}};
    }

    config::Credencial link(const std::string& chave = kChave) {
        return PainelFixture::link(chave);
    }

    config::SmsPendente queue_sms(const std::string& chave, const std::string& texto) {
        config::SmsPendente s;
        s.id = config::new_sms_id();
        s.chipeira = chave;
        s.slot = 2;
        s.porta = "COM4";
        s.de = "+5511912345678";
        s.texto = texto;
        s.recebidoEm = parse::format_rfc3339_millis(std::chrono::system_clock::now());
        EXPECT_TRUE(config::enqueue_sms(s, despertar));
        return s;
    }

    // Many SMS at once: the queue's own file format, without a disk flush per file.
    void queue_many(const std::string& chave, int n, const std::string& prefixo) {
        for (int i = 0; i < n; ++i) {
            config::SmsPendente s;
            s.id = config::new_sms_id();
            s.chipeira = chave;
            s.slot = 1;
            s.porta = "COM3";
            s.texto = prefixo + " " + std::to_string(i);
            s.recebidoEm = parse::format_rfc3339_millis(std::chrono::system_clock::now());
            const auto name = fmt::format("20260101000000{:03d}{:04d}_{}.json", lote_, i, s.id);
            std::ofstream(config::queue_dir() / name, std::ios::binary) << config::sms_to_json(s);
        }
        ++lote_;
    }

    Json view(const std::string& id) { return painel->get("chipeiras/" + id + "?sms=2000"); }
    Json chipeira_state(const std::string& chave) {
        const auto st = state();
        for (const auto& c : st["chipeiras"]) {
            if (c["chave"] == chave) {
                return c;
            }
        }
        return Json();
    }
    size_t count(const std::string& method, const std::string& path_part) {
        size_t n = 0;
        for (const auto& r : painel->requests("/")) {
            n += r["metodo"] == method &&
                 r["caminho"].get<std::string>().find(path_part) != std::string::npos;
        }
        return n;
    }

    int lote_ = 0;
};

enum class Desfecho { Guardado, Repetido, Desvinculada, Recusado };

struct Resposta {
    const char* nome;
    // What the panel is told to do; `antes` = before the first cycle (token and status faults).
    std::string rota; // "falhas" or "falhas-escrita"
    Json falha;
    bool antes = false;
    bool sms_ja_no_painel = false;
    Desfecho desfecho;
    std::string no_estado; // part of the chipeira's "nuvem" text while it is retried
};

const std::string kSecureToken = "/securetoken.googleapis.com/";

std::vector<Resposta> respostas() {
    std::vector<Resposta> r;
    // Per-write statuses of documents:batchWrite (google.rpc.Code numbers).
    r.push_back({"escrita_ok", "", Json(), false, false, Desfecho::Guardado, ""});
    r.push_back({"escrita_already_exists",
                 "falhas-escrita",
                 {{"codigo", 6},
                  {"mensagem", "Document already exists: projects/demo-test/databases/(default)/"
                               "documents/chipeiras/x/sms/y"}},
                 false,
                 false,
                 Desfecho::Guardado,
                 ""});
    r.push_back({"escrita_aborted",
                 "falhas-escrita",
                 {{"codigo", 10},
                  {"mensagem", "Too much contention on these documents. Please try again."}},
                 false,
                 false,
                 Desfecho::Repetido,
                 "ABORTED"});
    r.push_back({"escrita_unavailable",
                 "falhas-escrita",
                 {{"codigo", 14}, {"mensagem", "The service is currently unavailable."}},
                 false,
                 false,
                 Desfecho::Repetido,
                 "UNAVAILABLE"});
    // Rules that allow creating but not updating: the retry of a stored SMS is refused, the
    // read finds it.
    r.push_back({"escrita_negada_ja_guardado", "", Json(), false, true, Desfecho::Guardado, ""});
    r.push_back(
        {"escrita_negada",
         "falhas-escrita",
         {{"codigo", 7}, {"mensagem", "Missing or insufficient permissions."}, {"vezes", -1}},
         false,
         false,
         Desfecho::Recusado,
         "PERMISSION_DENIED"});
    r.push_back({"escrita_invalida",
                 "falhas-escrita",
                 {{"codigo", 3},
                  {"mensagem", "Invalid value at 'writes[0].update.fields[0].value'"},
                  {"vezes", -1}},
                 false,
                 false,
                 Desfecho::Recusado,
                 "INVALID_ARGUMENT"});
    // The batch request as a whole.
    r.push_back({"lote_403_api_desativada",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "POST"},
                  {"status", 403},
                  {"corpo", google_error(403,
                                         "Cloud Firestore API has not been used in project "
                                         "demo-test before or it is disabled.",
                                         "PERMISSION_DENIED")}},
                 false,
                 false,
                 Desfecho::Repetido,
                 "Cloud Firestore API has not been used"});
    r.push_back({"lote_409_aborted",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "POST"},
                  {"status", 409},
                  {"corpo", google_error(409,
                                         "Too much contention on these documents. Please try "
                                         "again.",
                                         "ABORTED")}},
                 false,
                 false,
                 Desfecho::Repetido,
                 "ABORTED"});
    r.push_back({"lote_429",
                 "falhas",
                 {{"prefixo", "/v1/"}, {"metodo", "POST"}, {"status", 429}},
                 false,
                 false,
                 Desfecho::Repetido,
                 "RESOURCE_EXHAUSTED"});
    r.push_back({"lote_404",
                 "falhas",
                 {{"prefixo", "/v1/"}, {"metodo", "POST"}, {"status", 404}},
                 false,
                 false,
                 Desfecho::Repetido,
                 "NOT_FOUND"});
    // 400 for the whole request: the SMS go one by one, and this one is stored.
    r.push_back({"lote_400_um_a_um",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "POST"},
                  {"status", 400},
                  {"corpo",
                   google_error(400, "Request contains an invalid argument.", "INVALID_ARGUMENT")}},
                 false,
                 false,
                 Desfecho::Guardado,
                 ""});
    // Secure Token: only the definitive codes unlink.
    r.push_back({"token_api_key",
                 "falhas",
                 {{"prefixo", kSecureToken},
                  {"status", 400},
                  {"corpo", google_error(400, "API key not valid. Please pass a valid API key.",
                                         "INVALID_ARGUMENT")}},
                 true,
                 false,
                 Desfecho::Repetido,
                 "API key not valid"});
    r.push_back({"token_403_bloqueado",
                 "falhas",
                 {{"prefixo", kSecureToken},
                  {"status", 403},
                  {"corpo", google_error(403,
                                         "Requests to this API securetoken.googleapis.com are "
                                         "blocked.",
                                         "PERMISSION_DENIED")}},
                 true,
                 false,
                 Desfecho::Repetido,
                 "blocked"});
    for (const char* word :
         {"INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND"}) {
        r.push_back({word,
                     "falhas",
                     {{"prefixo", kSecureToken},
                      {"status", 400},
                      {"corpo", google_error(400, word, "INVALID_ARGUMENT")}},
                     true,
                     false,
                     Desfecho::Desvinculada,
                     ""});
    }
    // The status update: 404 is the deleted chipeira document, 403 only a refusal.
    r.push_back({"status_404",
                 "falhas",
                 {{"prefixo", "/v1/"}, {"metodo", "PATCH"}, {"status", 404}},
                 true,
                 false,
                 Desfecho::Desvinculada,
                 ""});
    r.push_back({"status_403",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "PATCH"},
                  {"status", 403},
                  {"corpo",
                   google_error(403, "Missing or insufficient permissions.", "PERMISSION_DENIED")}},
                 true,
                 false,
                 Desfecho::Repetido,
                 "Missing or insufficient permissions."});
    return r;
}

void PrintTo(const Resposta& r, std::ostream* os) {
    *os << r.nome;
}

class Respostas : public Entrega, public ::testing::WithParamInterface<Resposta> {};

TEST_P(Respostas, Outcome) {
    auto c = GetParam();
    if (!c.rota.empty() && !c.falha.contains("vezes") && c.desfecho != Desfecho::Guardado) {
        c.falha["vezes"] = -1; // until the test clears it
    }
    test::CapturaLog log;
    auto cred = link();
    TarefaSincronizacao task(options());
    const auto put = [&] {
        const auto sms = queue_sms(kChave, "caso " + std::string(c.nome));
        if (c.sms_ja_no_painel) {
            // An earlier attempt stored it and its answer was lost.
            painel->post(
                "chipeiras/" + cred.chipeiraId + "/sms",
                {{"documentos", Json::array({{{"id", sms.id}, {"fields", Json::object()}}})}});
        }
        if (!c.rota.empty()) {
            painel->post(c.rota, c.falha);
        }
    };
    if (c.antes) {
        put(); // the token request and the status update meet the answer
    }
    task.ciclo();
    if (!c.antes) {
        put(); // connected: the upload meets the answer
    }
    task.ciclo();
    auto nuvem = chipeira_state(kChave)["nuvem"].get<std::string>();
    const bool linked = std::filesystem::exists(config::credential_path(kChave));

    switch (c.desfecho) {
    case Desfecho::Guardado:
        EXPECT_TRUE(config::list_queue().empty());
        EXPECT_TRUE(linked);
        EXPECT_EQ(nuvem, "ok");
        break;
    case Desfecho::Desvinculada:
        EXPECT_FALSE(linked);
        EXPECT_EQ(nuvem, "aguardando código");
        break;
    case Desfecho::Repetido:
    case Desfecho::Recusado: {
        EXPECT_TRUE(linked) << "nothing deleted";
        EXPECT_EQ(config::list_queue().size(), 1u);
        EXPECT_NE(nuvem.find(c.no_estado), std::string::npos) << nuvem;
        // Logged once, whatever the number of tries.
        avanco += 11s;
        task.ciclo();
        avanco += 11s;
        task.ciclo();
        EXPECT_EQ(log.lines_with(c.no_estado).size(), 1u);
        EXPECT_EQ(config::list_queue().size(), 1u);
        if (c.desfecho == Desfecho::Recusado) {
            // Refused for over an hour: moved aside, counted, kept; later SMS go on.
            avanco += 61min;
            task.ciclo();
            EXPECT_TRUE(config::list_queue().empty());
            EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 1u);
            EXPECT_EQ(state()["filaRecusada"], 1);
            painel->del("falhas");
            queue_sms(kChave, "depois da recusa");
            task.ciclo();
            EXPECT_TRUE(config::list_queue().empty());
            EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 1);
            EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 1u) << "never deleted";
        } else {
            painel->del("falhas");
            avanco += 11s;
            lista[0].portas[0].csq = 3; // so that the status goes out again at once
            task.ciclo();
            task.ciclo();
            EXPECT_TRUE(config::list_queue().empty()) << "retried and stored";
            EXPECT_EQ(chipeira_state(kChave)["nuvem"], "ok");
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Painel, Respostas, ::testing::ValuesIn(respostas()),
                         [](const auto& info) { return std::string(info.param.nome); });

// A write refused with FAILED_PRECONDITION was not applied (google.rpc.Code 9, "The operation
// was rejected because the system is not in a state required for the operation's execution";
// Firestore's per-write status in a BatchWriteResponse): the SMS stays queued, is read back, and
// reaches the panel once the write goes through.
TEST_F(Entrega, PerWriteFailedPreconditionKeepsTheSmsUntilStored) {
    auto cred = link();
    TarefaSincronizacao task(options());
    task.ciclo();
    const auto sms = queue_sms(kChave, "precondição");
    painel->post("falhas-escrita",
                 {{"codigo", 9},
                  {"mensagem", "the stored version does not match the required base version"},
                  {"vezes", 2}});
    task.ciclo();
    EXPECT_EQ(config::list_queue().size(), 1u) << "not stored: never deleted";
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 0);
    EXPECT_EQ(count("POST", ":batchGet"), 1u) << "read back before judging it";
    avanco += 11s;
    task.ciclo();
    EXPECT_EQ(config::list_queue().size(), 1u);
    avanco += 11s;
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    const auto stored = painel->get("chipeiras/" + cred.chipeiraId + "/sms")["sms"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], sms.id);
    EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 0u);
}

// A refused SMS is set aside only after an hour of refusals: not after a minute, nor after 59.
TEST_F(Entrega, RefusedSmsMovesAsideOnlyAfterAnHour) {
    auto cred = link();
    TarefaSincronizacao task(options());
    task.ciclo();
    queue_sms(kChave, "recusado");
    painel->post(
        "falhas-escrita",
        {{"codigo", 7}, {"mensagem", "Missing or insufficient permissions."}, {"vezes", -1}});
    const auto start = avanco;
    task.ciclo();
    while (avanco - start < 59min) {
        avanco += 61s;
        task.ciclo();
        ASSERT_EQ(config::list_queue().size(), 1u)
            << "moved after "
            << std::chrono::duration_cast<std::chrono::seconds>(avanco - start).count() << " s";
        ASSERT_EQ(config::count_dead_letters(config::queue_dir()), 0u);
    }
    avanco = start + 60min + 11s;
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 1u);
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 0);
}

TEST_F(Entrega, UnreadableCredentialIsReadAgainAndItsSmsStay) {
    test::CapturaLog log;
    auto cred = link();
    const auto path = config::credential_path(kChave);
    const auto good = test::read_all(path);
    const auto when = std::filesystem::last_write_time(path);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "travado pelo antivírus"; }
    std::filesystem::last_write_time(path, when);
    TarefaSincronizacao task(options());
    queue_sms(kChave, "espera a credencial");
    task.ciclo();
    EXPECT_EQ(config::list_queue().size(), 1u) << "its file exists: still linked";
    EXPECT_EQ(log.lines_with("credencial de " + std::string(kChave) + " ilegível").size(), 1u);
    EXPECT_NE(chipeira_state(kChave)["nuvem"].get<std::string>().find("credencial ilegível"),
              std::string::npos);
    // Readable again with the same listing (same name, same time): picked up all the same.
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << good; }
    std::filesystem::last_write_time(path, when);
    task.ciclo();
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 1);
}

TEST_F(Entrega, SmsOfAnUnlinkedChipeiraAreDroppedWithALogLine) {
    test::CapturaLog log;
    TarefaSincronizacao task(options());
    queue_sms(kOutra, "ninguém recebe");
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(log.lines_with("SMS da Porta2 descartado: chipeira \"" + std::string(kOutra) +
                             "\" não vinculada")
                  .size(),
              1u);
}

TEST_F(Entrega, BacklogGoesInBatchesWhileTheOtherChipeiraKeepsPublishing) {
    auto a = link(kChave);
    auto b = link(kOutra);
    TarefaSincronizacao task(options());
    task.ciclo(); // both connected
    queue_many(kChave, 1000, "fila");
    painel->del("requisicoes");
    lista[1].portas[0].csq = 5; // B has something new to show
    task.ciclo();
    EXPECT_EQ(count("POST", ":batchWrite"), 2u) << "500 writes per request at most";
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(view(a.chipeiraId)["totalSms"], 1000);
    EXPECT_EQ(view(b.chipeiraId)["documento"]["dados"]["portas"][0]["csq"], 5);
    EXPECT_EQ(state()["filaPendente"], 0);
}

TEST_F(Entrega, OneChipeiraUploadStopsAtItsShareOfTheCycle) {
    auto a = link(kChave);
    auto b = link(kOutra);
    OpcoesSincronizacao o = options();
    o.relogio = [] { return std::chrono::steady_clock::now(); };
    TarefaSincronizacao task(std::move(o));
    task.ciclo();
    queue_many(kChave, 1001, "lento");
    // Each batch takes 2.6 s: the second ends past the 5 s share, the third waits.
    painel->post("falhas", {{"prefixo", "/v1/projects/demo-test/databases/(default)/"
                                        "documents:batchWrite"},
                            {"atrasoSegundos", 2.6},
                            {"vezes", -1}});
    painel->del("requisicoes");
    lista[1].portas[0].csq = 5;
    task.ciclo();
    const auto left = config::list_queue().size();
    EXPECT_GE(left, 1u);
    EXPECT_LT(left, 1001u);
    EXPECT_LE(count("POST", ":batchWrite"), 2u);
    EXPECT_EQ(state()["filaPendente"], left) << "the state file tells the truth meanwhile";
    EXPECT_EQ(view(b.chipeiraId)["documento"]["dados"]["portas"][0]["csq"], 5);
    painel->del("falhas");
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(view(a.chipeiraId)["totalSms"], 1001) << "none lost, none twice";
}

// A module whose CSQ jitters every poll, for one simulated hour of 3 s cycles.
TEST_F(Entrega, JitteringSignalStaysWithinTheDailyWriteBudget) {
    link(kChave);
    lista.resize(1);
    TarefaSincronizacao task(options());
    std::mt19937 rng(1234);
    struct Jitter {
        const char* nome;
        std::uint32_t lo, hi;
    };
    for (const auto& j : {Jitter{"dentro de uma faixa", 20, 27}, Jitter{"na divisa 14/15", 13, 16},
                          Jitter{"acima de 99", 98, 160}}) {
        SCOPED_TRACE(j.nome);
        painel->del("requisicoes");
        std::uniform_int_distribution<std::uint32_t> csq(j.lo, j.hi);
        for (int i = 0; i < 1200; ++i) {
            lista[0].portas[0].csq = csq(rng);
            lista[0].portas[1].csq = csq(rng);
            task.ciclo();
            avanco += 3s;
        }
        const auto writes = count("PATCH", "/chipeiras/");
        // 2,000 a day is 83 an hour.
        EXPECT_LE(writes * 24, 2000u) << writes << " per hour";
        EXPECT_GE(writes, 55u) << "the heartbeat still goes out every minute";
        for (const auto& r : painel->requests("/v1/")) {
            EXPECT_EQ(r["status"], 200) << r.dump();
        }
    }
}

TEST_F(Entrega, OutOfRangeCsqIsSentAsUnknown) {
    link(kChave);
    lista.resize(1);
    lista[0].portas[0].csq = 150;
    TarefaSincronizacao task(options());
    task.ciclo();
    auto portas = view(config::load_credential(kChave)->chipeiraId)["documento"]["dados"]["portas"];
    EXPECT_EQ(portas[0]["csq"], 99);
    EXPECT_EQ(portas[0]["barras"], 0);
    EXPECT_EQ(chipeira_state(kChave)["nuvem"], "ok");
}

TEST_F(Entrega, StopEndsTheUploadBetweenRequests) {
    link(kChave);
    OpcoesSincronizacao o = options();
    o.relogio = [] { return std::chrono::steady_clock::now(); };
    o.orcamento_envio = 60s;
    o.espera_ciclo = 60s;
    TarefaSincronizacao task(std::move(o));
    task.ciclo();
    queue_many(kChave, 1500, "parar");
    painel->post("falhas", {{"prefixo", "/v1/projects/demo-test/databases/(default)/"
                                        "documents:batchWrite"},
                            {"atrasoSegundos", 1.0},
                            {"vezes", -1}});
    painel->del("requisicoes");
    std::stop_source stop;
    std::jthread runner([&] { task.executar(stop.get_token()); });
    for (int i = 0; i < 1000 && count("POST", ":batchWrite") == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    stop.request_stop();
    runner.join();
    EXPECT_EQ(count("POST", ":batchWrite"), 1u) << "no request after the stop";
    EXPECT_EQ(config::list_queue().size(), 1000u);
}

} // namespace
} // namespace sms::nuvem
