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

#include <fmt/chrono.h>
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

// Repetido: the SMS waits and goes once the fault clears. StatusFalha: only the status
// document fails; the SMS goes all the same.
enum class Desfecho { Guardado, Repetido, Desvinculada, Recusado, StatusFalha };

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

// The page Google's front ends answer for an address they do not serve (HTTP 404, text/html).
const std::string kGoogle404Html =
    "<!DOCTYPE html>\n<html lang=en>\n  <meta charset=utf-8>\n  <meta name=viewport "
    "content=\"initial-scale=1, minimum-scale=1, width=device-width\">\n  <title>Error 404 (Not "
    "Found)!!1</title>\n  <a href=//www.google.com/><span id=logo aria-label=Google></span></a>\n"
    "  <p><b>404.</b> <ins>That’s an error.</ins>\n  <p>The requested URL <code>/v1/projects/"
    "demo-test/databases/(default)/documents/chipeiras</code> was not found on this server.  "
    "<ins>That’s all we know.</ins>\n";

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
    // Alone, TOKEN_EXPIRED is retried (Entrega.TokenExpiredRetiresOnlyWhenItLasts).
    r.push_back({"TOKEN_EXPIRED",
                 "falhas",
                 {{"prefixo", kSecureToken},
                  {"status", 400},
                  {"corpo", google_error(400, "TOKEN_EXPIRED", "INVALID_ARGUMENT")}},
                 true,
                 false,
                 Desfecho::Repetido,
                 "TOKEN_EXPIRED"});
    for (const char* word : {"INVALID_REFRESH_TOKEN", "USER_DISABLED", "USER_NOT_FOUND"}) {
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
    // The status update. A 404 retires the chipeira only when reading its document gets
    // Firestore's NOT_FOUND for that document (Sincronizacao.ChipeiraDeletedInThePanel...):
    // the service's generic NOT_FOUND, Google's HTML 404 page (a wrong address, a proxy) and a
    // missing database prove nothing. Meanwhile the SMS go on.
    r.push_back({"status_404",
                 "falhas",
                 {{"prefixo", "/v1/"}, {"metodo", "PATCH"}, {"status", 404}},
                 true,
                 false,
                 Desfecho::StatusFalha,
                 "404 Not Found"});
    r.push_back({"status_404_html",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "PATCH"},
                  {"status", 404},
                  {"corpo", kGoogle404Html},
                  {"tipoConteudo", "text/html; charset=UTF-8"}},
                 true,
                 false,
                 Desfecho::StatusFalha,
                 "Error 404 (Not Found)"});
    // Every Firestore request of a project without its database gets this.
    r.push_back({"status_404_sem_banco",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"status", 404},
                  {"corpo", google_error(404,
                                         "The database (default) does not exist for project "
                                         "demo-test Please visit https://console.cloud.google.com/"
                                         "datastore/setup?project=demo-test to add a Cloud "
                                         "Datastore or Cloud Firestore database. ",
                                         "NOT_FOUND")}},
                 true,
                 false,
                 Desfecho::Repetido,
                 "The database (default) does not exist"});
    r.push_back({"status_403",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "PATCH"},
                  {"status", 403},
                  {"corpo",
                   google_error(403, "Missing or insufficient permissions.", "PERMISSION_DENIED")}},
                 true,
                 false,
                 Desfecho::StatusFalha,
                 "Missing or insufficient permissions."});
    r.push_back({"status_400_regra",
                 "falhas",
                 {{"prefixo", "/v1/"},
                  {"metodo", "PATCH"},
                  {"status", 400},
                  {"corpo", google_error(400,
                                         "Invalid value at 'document.fields[0].value' "
                                         "(type.googleapis.com/google.firestore.v1.Value)",
                                         "INVALID_ARGUMENT")}},
                 true,
                 false,
                 Desfecho::StatusFalha,
                 "Invalid value at"});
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
        EXPECT_TRUE(config::list_queue().empty());
        EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 1u) << "kept aside, not deleted";
        break;
    case Desfecho::StatusFalha: {
        EXPECT_TRUE(linked);
        EXPECT_TRUE(config::list_queue().empty()) << "the SMS did not wait for the status";
        EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 1);
        EXPECT_NE(nuvem.find(c.no_estado), std::string::npos) << nuvem;
        const auto logged = log.lines_with(c.no_estado).size();
        EXPECT_EQ(logged, 1u);
        queue_sms(kChave, "enquanto o status falha");
        task.ciclo();
        EXPECT_TRUE(config::list_queue().empty());
        EXPECT_EQ(log.lines_with("restabelecida").size(), 0u);
        painel->del("falhas");
        avanco += 11s;
        lista[0].portas[0].csq = 3;
        task.ciclo();
        EXPECT_EQ(chipeira_state(kChave)["nuvem"], "ok");
        EXPECT_EQ(log.lines_with("COM3 a COM4: conexão com o painel restabelecida").size(), 1u);
        EXPECT_EQ(log.lines_with("SMS: conexão com o painel restabelecida").size(), 0u)
            << "the SMS path never failed";
        break;
    }
    case Desfecho::Repetido:
    case Desfecho::Recusado: {
        EXPECT_TRUE(linked) << "nothing deleted";
        EXPECT_EQ(config::list_queue().size(), 1u);
        EXPECT_NE(nuvem.find(c.no_estado), std::string::npos) << nuvem;
        // Logged once a path (status, SMS), whatever the number of tries.
        const auto logged = log.lines_with(c.no_estado).size();
        EXPECT_GE(logged, 1u);
        EXPECT_LE(logged, 2u);
        avanco += 11s;
        task.ciclo();
        avanco += 21s;
        task.ciclo();
        EXPECT_EQ(log.lines_with(c.no_estado).size(), logged);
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
            avanco += 41s;              // past the third wait (10, 20, 40 s)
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

const std::string kBatchWrite = "/v1/projects/demo-test/databases/(default)/documents:batchWrite";
const std::string kBatchGet = "/v1/projects/demo-test/databases/(default)/documents:batchGet";

// Firestore refuses a request over 10 MiB with 413 and Google's HTML page ("Your client issued
// a request that was too large."): the batch is split until each part passes; none is lost.
TEST_F(Entrega, TooLargeBatchIsSplit) {
    auto cred = link();
    OpcoesSincronizacao o = options();
    o.bytes_por_lote = std::size_t(1) << 40; // only the 413 cuts here
    TarefaSincronizacao task(std::move(o));
    task.ciclo();
    queue_many(kChave, 400, std::string(900, 'x'));
    // About 480 KB for the whole batch: over 200 KB is "too large".
    painel->post("falhas",
                 {{"prefixo", kBatchWrite},
                  {"status", 413},
                  {"corpoMinimo", 200'000},
                  {"vezes", -1},
                  {"tipoConteudo", "text/html; charset=UTF-8"},
                  {"corpo", "<!DOCTYPE html>\n<html lang=en>\n  <title>Error 413 (Request Entity "
                            "Too Large)!!1</title>\n  <p><b>413.</b> <ins>That’s an error.</ins>\n"
                            "  <p>Your client issued a request that was too large.\n  "
                            "<ins>That’s all we know.</ins>\n"}});
    painel->del("requisicoes");
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 400);
    std::size_t refused = 0, passed = 0;
    for (const auto& r : painel->requests(kBatchWrite)) {
        (r["status"] == 413 ? refused : passed) += 1;
    }
    EXPECT_EQ(refused, 3u) << "400, then 2 x 200";
    EXPECT_EQ(passed, 4u) << "4 x 100";
    EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 0u);
}

// The byte budget cuts batches before the service's limit: no 413 at all.
TEST_F(Entrega, BatchesAreCutAtTheByteBudget) {
    auto cred = link();
    OpcoesSincronizacao o = options();
    o.bytes_por_lote = 150'000;
    TarefaSincronizacao task(std::move(o));
    task.ciclo();
    queue_many(kChave, 400, std::string(900, 'x'));
    painel->del("requisicoes");
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 400);
    const auto reqs = painel->requests(kBatchWrite);
    EXPECT_GE(reqs.size(), 4u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r["status"], 200);
        EXPECT_LE(r["corpo"].get<std::string>().size(), 65'536u); // the log keeps 64 KiB
    }
}

// Several batchWrite requests of one chipeira are in flight at once.
TEST_F(Entrega, SeveralBatchesAreInFlightAtOnce) {
    auto cred = link();
    OpcoesSincronizacao o = options();
    o.relogio = [] { return std::chrono::steady_clock::now(); };
    TarefaSincronizacao task(std::move(o));
    task.ciclo();
    queue_many(kChave, 2000, "paralelo");
    painel->post("falhas", {{"prefixo", kBatchWrite}, {"atrasoSegundos", 0.5}, {"vezes", -1}});
    painel->del("requisicoes");
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 2000);
    const auto reqs = painel->requests(kBatchWrite);
    ASSERT_EQ(reqs.size(), 4u);
    // All four arrived before the first could be answered (0.5 s after it came).
    const double first = reqs.front()["t"].get<double>();
    for (const auto& r : reqs) {
        EXPECT_LT(r["t"].get<double>() - first, 0.5) << r.dump();
    }
}

// An upload cut by its budget leaves no pause: the next cycle starts at once.
TEST_F(Entrega, UploadCutByItsBudgetGoesOnWithoutAPause) {
    auto cred = link();
    OpcoesSincronizacao o = options();
    o.relogio = [] { return std::chrono::steady_clock::now(); };
    o.orcamento_envio = 1ms; // one wave a cycle
    o.envios_paralelos = 1;
    o.espera_ciclo = 60s; // a pause would end the test's wait
    TarefaSincronizacao task(std::move(o));
    queue_many(kChave, 1500, "sem pausa");
    std::stop_source stop;
    std::jthread runner([&] { task.executar(stop.get_token()); });
    bool done = false;
    for (int i = 0; i < 1000 && !done; ++i) {
        std::this_thread::sleep_for(10ms);
        done = config::list_queue().empty();
    }
    stop.request_stop();
    runner.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 1500);
    EXPECT_EQ(count("POST", ":batchWrite"), 3u);
}

// One SMS that can be neither written (PERMISSION_DENIED) nor read back (the read refused too)
// waits alone: the rest of its batch is stored and later SMS go at once.
TEST_F(Entrega, SmsNeitherWrittenNorReadWaitsAlone) {
    auto cred = link();
    TarefaSincronizacao task(options());
    task.ciclo();
    auto stuck = queue_sms(kChave, "nem grava nem lê");
    queue_sms(kChave, "vizinho 1");
    queue_sms(kChave, "vizinho 2");
    painel->post("falhas-escrita", {{"documento", stuck.id},
                                    {"codigo", 7},
                                    {"mensagem", "Missing or insufficient permissions."},
                                    {"vezes", -1}});
    const auto denied =
        google_error(403, "Missing or insufficient permissions.", "PERMISSION_DENIED");
    painel->post("falhas",
                 {{"prefixo", kBatchGet}, {"status", 403}, {"corpo", denied}, {"vezes", -1}});
    painel->post("falhas", {{"prefixo", "/v1/projects/demo-test/databases/(default)/documents/"
                                        "chipeiras/" +
                                            cred.chipeiraId + "/sms/" + stuck.id},
                            {"metodo", "GET"},
                            {"status", 403},
                            {"corpo", denied},
                            {"vezes", -1}});
    task.ciclo();
    ASSERT_EQ(config::list_queue().size(), 1u);
    EXPECT_EQ(config::list_queue()[0].sms.id, stuck.id);
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 2);
    // A later SMS, in the same instant: not held back by the one that waits.
    queue_sms(kChave, "depois");
    task.ciclo();
    EXPECT_EQ(config::list_queue().size(), 1u);
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 3);
    EXPECT_NE(chipeira_state(kChave)["nuvem"].get<std::string>().find("leitura também recusada"),
              std::string::npos);
}

// A status write that keeps failing while SMS flow, and SMS uploads that keep failing while the
// status goes out: each path has its own retry time, error text and recovery line.
TEST_F(Entrega, StatusAndSmsFailAndRecoverApart) {
    test::CapturaLog log;
    auto cred = link();
    lista.resize(1);
    TarefaSincronizacao task(options());
    task.ciclo();
    painel->post("falhas", {{"prefixo", "/v1/"},
                            {"metodo", "PATCH"},
                            {"status", 400},
                            {"corpo", google_error(400, "Invalid value at 'document.fields[0]'",
                                                   "INVALID_ARGUMENT")},
                            {"vezes", -1}});
    for (int i = 0; i < 30; ++i) { // 90 s of cycles
        lista[0].portas[0].csq = 10 + (i % 2);
        queue_sms(kChave, "sms " + std::to_string(i));
        task.ciclo();
        EXPECT_TRUE(config::list_queue().empty()) << "cycle " << i;
        avanco += 3s;
    }
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 30);
    EXPECT_EQ(log.lines_with("Invalid value at").size(), 1u);
    painel->del("falhas");

    // Now the other way round.
    painel->post(
        "falhas-escrita",
        {{"codigo", 14}, {"mensagem", "The service is currently unavailable."}, {"vezes", -1}});
    avanco += 5min;
    std::size_t patches_before = count("PATCH", "/chipeiras/");
    for (int i = 0; i < 30; ++i) {
        lista[0].portas[0].csq = 20 + (i % 10);
        task.ciclo();
        avanco += 3s;
    }
    EXPECT_EQ(config::list_queue().size(), 0u);
    queue_sms(kChave, "presa");
    for (int i = 0; i < 30; ++i) {
        lista[0].portas[0].csq = 20 + (i % 10);
        task.ciclo();
        avanco += 3s;
    }
    EXPECT_EQ(config::list_queue().size(), 1u);
    // 180 s: at least the three heartbeats, all stored.
    EXPECT_GE(count("PATCH", "/chipeiras/") - patches_before, 3u) << "the status kept going";
    for (const auto& r : painel->requests("/v1/")) {
        if (r["metodo"] == "PATCH" && r["seq"].get<int>() > 0) {
            EXPECT_TRUE(r["status"] == 200 || r["status"] == 400) << r.dump();
        }
    }
    EXPECT_EQ(log.lines_with("COM3 a COM4: conexão com o painel restabelecida").size(), 1u);
    EXPECT_EQ(log.lines_with("SMS: conexão com o painel restabelecida").size(), 0u)
        << "the SMS path has not recovered";
    painel->del("falhas");
    avanco += 6min;
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(log.lines_with("SMS: conexão com o painel restabelecida").size(), 1u);
}

// After a network outage the first success of one path ends the other's wait at once (its
// backoff had grown while nothing answered); a refusal with an answer keeps its own backoff.
TEST_F(Entrega, ASuccessEndsTheOtherPathsWaitAfterANetworkOutage) {
    auto cred = link();
    lista.resize(1);
    TarefaSincronizacao task(options());
    task.ciclo(); // status published at 0 s; the next heartbeat is due at 60 s
    for (bool network : {true, false}) {
        SCOPED_TRACE(network ? "sem resposta" : "recusa com resposta");
        const auto t0 = avanco;
        if (network) {
            painel->post("fora", {{"segundos", 3600}, {"modo", "fechar"}});
        } else {
            painel->post("falhas", {{"prefixo", kBatchWrite}, {"status", 503}, {"vezes", -1}});
        }
        queue_sms(kChave, network ? "depois da queda" : "depois da recusa");
        for (int s : {1, 11, 31}) { // SMS tries: waits of 10, 20, then 40 s (until 71 s)
            avanco = t0 + std::chrono::seconds(s);
            task.ciclo();
        }
        EXPECT_EQ(config::list_queue().size(), 1u);
        painel->del("fora");
        painel->del("falhas");
        avanco = t0 + 61s; // the heartbeat goes and succeeds
        task.ciclo();
        if (network) {
            EXPECT_TRUE(config::list_queue().empty()) << "uploaded in the same cycle";
        } else {
            EXPECT_EQ(config::list_queue().size(), 1u) << "its own refusal: still waiting";
            avanco = t0 + 72s;
            task.ciclo();
            EXPECT_TRUE(config::list_queue().empty());
        }
    }
    EXPECT_EQ(view(cred.chipeiraId)["totalSms"], 2);
}

// Backoff of one path: full jitter under a ceiling that doubles from 10 s to 5 minutes, reset by
// a success; a larger Retry-After (seconds, or an HTTP-date) wins.
TEST_F(Entrega, BackoffDoublesToFiveMinutesAndHonoursRetryAfter) {
    auto cred = link();
    lista.clear(); // no status writes: only the SMS path's requests
    double sorte = 1.0;
    OpcoesSincronizacao o = options();
    o.sorteio = [&] { return sorte; };
    TarefaSincronizacao task(std::move(o));
    // A success first, so that the chipeira uploads without a status.
    painel->post("falhas", {{"prefixo", "/v1/"}, {"metodo", "PATCH"}, {"status", 500}});
    lista = {ChipeiraVista{kChave, true, {slot(1, "COM3")}}};
    task.ciclo();
    lista.clear();
    painel->del("falhas");
    queue_sms(kChave, "espera");
    painel->post("falhas", {{"prefixo", kBatchWrite}, {"status", 503}, {"vezes", -1}});
    // The time of each try, in seconds after the first.
    std::vector<int> tries;
    const auto start = avanco;
    auto attempts = [&] { return count("POST", ":batchWrite"); };
    std::size_t seen = attempts();
    for (int s = 0; s <= 1200; ++s) {
        avanco = start + std::chrono::seconds(s);
        task.ciclo();
        if (attempts() != seen) {
            seen = attempts();
            tries.push_back(s);
        }
    }
    // Ceilings 10, 20, 40, 80, 160, 300, 300... (sorte = 1: the ceiling itself).
    EXPECT_EQ(tries, (std::vector<int>{0, 10, 30, 70, 150, 310, 610, 910}));

    // Full jitter: a draw of 0.25 waits a quarter of the ceiling.
    sorte = 0.25;
    painel->del("falhas");
    avanco = start + 1210s;
    task.ciclo();
    EXPECT_TRUE(config::list_queue().empty()) << "stored: the backoff starts again";
    queue_sms(kChave, "de novo");
    painel->post("falhas", {{"prefixo", kBatchWrite}, {"status", 503}, {"vezes", 2}});
    seen = attempts();
    tries.clear();
    const auto again = avanco;
    for (int s = 0; s <= 20; ++s) {
        avanco = again + std::chrono::seconds(s);
        task.ciclo();
        if (attempts() != seen) {
            seen = attempts();
            tries.push_back(s);
        }
    }
    EXPECT_EQ(tries, (std::vector<int>{0, 3, 8})) << "2.5 s, then 5 s (cycles every second)";
    EXPECT_TRUE(config::list_queue().empty());

    // Retry-After: 120 s (larger than the backoff), then an HTTP-date 200 s ahead.
    for (const std::string& header :
         {std::string("120"), fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT",
                                          fmt::gmtime(std::chrono::system_clock::to_time_t(
                                              std::chrono::system_clock::now() + 200s)))}) {
        SCOPED_TRACE(header);
        queue_sms(kChave, "retry-after");
        painel->post("falhas", {{"prefixo", kBatchWrite},
                                {"status", 429},
                                {"cabecalhos", {{"Retry-After", header}}},
                                {"vezes", 1}});
        seen = attempts();
        tries.clear();
        const auto t0 = avanco;
        for (int s = 0; s <= 260; ++s) {
            avanco = t0 + std::chrono::seconds(s);
            task.ciclo();
            if (attempts() != seen) {
                seen = attempts();
                tries.push_back(s);
            }
        }
        ASSERT_EQ(tries.size(), 2u);
        EXPECT_EQ(tries[0], 0);
        EXPECT_GE(tries[1], header == "120" ? 120 : 195);
        EXPECT_LE(tries[1], header == "120" ? 121 : 201);
        EXPECT_TRUE(config::list_queue().empty());
    }
}

// TOKEN_EXPIRED alone is retried; refreshes that keep getting it for 10 minutes retire the
// chipeira, its SMS kept aside.
TEST_F(Entrega, TokenExpiredRetiresOnlyWhenItLasts) {
    test::CapturaLog log;
    auto cred = link();
    TarefaSincronizacao task(options());
    task.ciclo();
    const auto sms = queue_sms(kChave, "token");
    painel->post("falhas", {{"prefixo", kSecureToken},
                            {"status", 400},
                            {"corpo", google_error(400, "TOKEN_EXPIRED", "INVALID_ARGUMENT")},
                            {"vezes", -1}});
    // The cached ID token still works: make the next request refresh.
    painel->post("chipeiras/" + cred.chipeiraId + "/revogar", {{"idTokens", true}});
    lista[0].portas[0].csq = 3;
    for (int i = 0; i < 10; ++i) {
        task.ciclo();
        avanco += 55s;
        lista[0].portas[0].csq = 3 + i % 2;
    }
    ASSERT_TRUE(std::filesystem::exists(config::credential_path(kChave))) << "9 minutes";
    EXPECT_EQ(config::list_queue().size(), 1u);
    for (int i = 0; i < 12; ++i) {
        avanco += 55s;
        lista[0].portas[0].csq = 5 + i % 2;
        task.ciclo();
    }
    EXPECT_FALSE(std::filesystem::exists(config::credential_path(kChave)));
    EXPECT_TRUE(config::list_queue().empty());
    EXPECT_EQ(config::count_dead_letters(config::queue_dir()), 1u);
    EXPECT_EQ(state()["filaRecusada"], 1);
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
    o.envios_paralelos = 1;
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
    o.envios_paralelos = 1;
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
