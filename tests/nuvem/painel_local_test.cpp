// The cloud client against the local panel: real HTTP through libcurl, the panel's strict
// Firestore subset, its own Auth endpoints and fault injection.
#include "config/credencial.hpp"
#include "nuvem/conexao.hpp"
#include "nuvem/desvinculo.hpp"
#include "nuvem/firestore.hpp"
#include "nuvem/mensagens.hpp"
#include "nuvem/pareamento.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace sms::nuvem {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string joined(const Error& e) {
    std::string s = e.message;
    for (const auto& c : e.causes) {
        s += ": " + c;
    }
    return s;
}

class PainelLocal : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = test::PainelDev::start();
        if (!p) {
            GTEST_SKIP() << p.error().message;
        }
        painel = std::move(*p);
        aponta.emplace(*painel);
    }

    Result<config::Credencial> pair(const std::string& code) {
        return pair_chipeira(painel->base_url(), code, "0123456789abcdef");
    }

    config::Credencial link() {
        auto cred = pair(painel->new_code());
        EXPECT_TRUE(cred) << joined(cred.error());
        return cred.value_or(config::Credencial{});
    }

    std::shared_ptr<CloudConnection> connect(const config::Credencial& cred) {
        auto conn = open_cloud_connection(cred);
        EXPECT_TRUE(conn) << conn.error().message;
        return *conn;
    }

    // "METHOD path-after-the-documents-root" of the agent's Firestore and Auth requests.
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const auto& r : painel->requests()) {
            std::string path = r["caminho"];
            if (auto d = path.find("/documents"); d != std::string::npos) {
                path = path.substr(d + 10);
            }
            out.push_back(r["metodo"].get<std::string>() + " " + path);
        }
        return out;
    }

    void fault(Json rule) { painel->post("falhas", rule); }

    static std::vector<EstadoSlot> ports() {
        EstadoSlot a;
        a.slot = 1;
        a.porta = "COM3";
        a.conectada = a.presente = a.simPronto = true;
        a.imsi = "724051234567890";
        a.numero = "+55 11 98765-4321";
        a.csq = 99;
        a.creg = 1;
        EstadoSlot b;
        b.slot = 2;
        b.porta = "COM4";
        b.erro = "porta não abriu";
        return {a, b};
    }

    HttpRequest status_update(const config::Credencial& cred) {
        const auto p = ports();
        return status_update_request(cred, portas_value(p), std::chrono::system_clock::now(), 4);
    }

    static config::SmsPendente sms(std::string id) {
        config::SmsPendente s;
        s.id = std::move(id);
        s.chipeira = "0123456789abcdef";
        s.slot = 2;
        s.porta = "COM4";
        s.de = "+5511912345678";
        s.texto = "Código 4821 — olá";
        s.codigo = "4821";
        s.recebidoEm = "2025-01-31T23:30:00.000Z";
        return s;
    }

    test::DataRoot root;
    std::unique_ptr<test::PainelDev> painel;
    std::optional<test::EmuladorAponta> aponta;
};

TEST_F(PainelLocal, PairingGivesAWorkingCredential) {
    // Proxy variables are not the program's to read: the requests still go straight there.
    test::EnvGuard p1("http_proxy", "http://127.0.0.1:9");
    test::EnvGuard p2("ALL_PROXY", "http://127.0.0.1:9");
    auto cred = link();
    EXPECT_EQ(cred.projectId, "demo-test");
    EXPECT_EQ(cred.apiKey, "painel-dev-api-key");
    EXPECT_FALSE(cred.refreshToken.empty());
    EXPECT_EQ(cred.chave, "0123456789abcdef");
    auto reqs = painel->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["caminho"], "/api/pair");
    EXPECT_EQ(reqs[1]["caminho"], "/identitytoolkit.googleapis.com/v1/"
                                  "accounts:signInWithCustomToken");
    for (const auto& r : reqs) {
        EXPECT_EQ(r["userAgent"], "sms-agent/1.0.0");
        EXPECT_EQ(r["status"], 200);
        EXPECT_EQ(r["autorizacao"], false);
    }
}

TEST_F(PainelLocal, PairingRefusals) {
    // Unknown code.
    auto r = pair("ZZZZ-ZZZZ-ZZZZ");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "código inválido. Gere um novo no painel.");

    // Expired code.
    auto expired = painel->post("codigos", {{"validadeSegundos", -1}})["formatado"];
    r = pair(expired);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "código expirado (vale 15 minutos). Gere um novo no painel.");

    // A code used twice.
    auto code = painel->new_code();
    ASSERT_TRUE(pair(code));
    r = pair(code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "este código já foi usado. Gere um novo no painel.");

    struct Case {
        Json rule;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {{{"status", 403}, {"corpo", {{"error", "chipeira_bloqueada"}}}},
              "vinculação recusada: chipeira_bloqueada (HTTP 403 Forbidden)"},
             {{{"status", 500}, {"corpo", "<html>boom</html>"}, {"tipoConteudo", "text/html"}},
              "vinculação recusada: erro desconhecido (HTTP 500 Internal Server Error)"},
             {{{"status", 200},
               {"corpo", {{"customToken", "x"}, {"projectId", "p"}, {"apiKey", "k"}}}},
              "resposta inesperada do painel: campo chipeiraId ausente ou não é texto"},
         }) {
        Json rule = c.rule;
        rule["prefixo"] = "/api/pair";
        fault(rule);
        r = pair(painel->new_code());
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(joined(r.error()), c.text);
    }
}

TEST_F(PainelLocal, FirebaseAuthRefusesTheCustomToken) {
    fault({{"prefixo", "/identitytoolkit.googleapis.com/"},
           {"status", 400},
           {"corpo", {{"error", {{"message", "INVALID_CUSTOM_TOKEN"}}}}}});
    auto r = pair(painel->new_code());
    ASSERT_FALSE(r);
    EXPECT_EQ(joined(r.error()),
              "Firebase Auth recusou o token da vinculação: HTTP 400 Bad Request: "
              "INVALID_CUSTOM_TOKEN");
}

TEST_F(PainelLocal, StatusAndSmsDocumentsPassTheStrictChecks) {
    auto cred = link();
    auto conn = connect(cred);
    ASSERT_TRUE(send_authorized(*conn, status_update(cred), false));
    ASSERT_TRUE(send_authorized(*conn,
                                sms_create_request(cred, sms("0123456789abcdef0123456789abcdef"),
                                                   std::chrono::system_clock::now()),
                                true));
    auto view = painel->get("chipeiras/" + cred.chipeiraId + "?sms=10");
    const auto& dados = view["documento"]["dados"];
    ASSERT_EQ(dados["portas"].size(), 2u) << view.dump(2);
    EXPECT_EQ(dados["portas"][0]["operadora"], "Claro");
    EXPECT_EQ(dados["portas"][0]["numeroFormatado"], "11-98765-4321");
    EXPECT_EQ(dados["portas"][0]["barras"], 0);
    EXPECT_EQ(dados["portas"][1]["status"], "Desconectado");
    EXPECT_EQ(dados["agente"]["fila"], 4);
    EXPECT_TRUE(dados.contains("nome")) << "fields outside the mask are kept";
    ASSERT_EQ(view["sms"].size(), 1u);
    EXPECT_EQ(view["sms"][0]["dados"]["texto"], "Código 4821 — olá");
    // The service keeps instants, not texts: compare what was sent.
    auto created = painel->requests("/v1/").back();
    EXPECT_EQ(created["metodo"], "POST");
    EXPECT_EQ(Json::parse(created["corpo"].get<std::string>())["fields"]["expiraEm"],
              Json({{"timestampValue", "2025-02-01T23:30:00.000Z"}}));
}

TEST_F(PainelLocal, RefreshRotatesAndSavesTheRefreshToken) {
    auto cred = link();
    ASSERT_TRUE(config::save_credential(cred));
    auto conn = connect(cred);
    ASSERT_TRUE(get_id_token(*conn));
    const auto rotated = conn->credential().refreshToken;
    EXPECT_NE(rotated, cred.refreshToken);
    EXPECT_EQ(config::load_credential(cred.chave).value().refreshToken, rotated);

    // The saved token works.
    auto again = connect(config::load_credential(cred.chave).value());
    EXPECT_TRUE(get_id_token(*again));

    auto token_req = painel->requests("/securetoken.googleapis.com/").front();
    EXPECT_EQ(token_req["tipoConteudo"], "application/x-www-form-urlencoded");
    EXPECT_EQ(token_req["corpo"], "grant_type=refresh_token&refresh_token=" + cred.refreshToken);
}

TEST_F(PainelLocal, UnauthorizedFirestoreAnswerRefreshesOnTheNextRequest) {
    auto cred = link();
    auto conn = connect(cred);
    ASSERT_TRUE(send_authorized(*conn, status_update(cred), false));
    fault({{"prefixo", "/v1/projects/"}, {"status", 401}});
    painel->del("requisicoes");
    auto r = send_authorized(*conn, status_update(cred), false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("Firestore HTTP 401 Unauthorized: "))
        << r.error().text();
    ASSERT_TRUE(send_authorized(*conn, status_update(cred), false));
    EXPECT_EQ(sequence(), (std::vector<std::string>{"PATCH /chipeiras/" + cred.chipeiraId,
                                                    "POST /securetoken.googleapis.com/v1/token",
                                                    "PATCH /chipeiras/" + cred.chipeiraId}));
}

TEST_F(PainelLocal, RevokedRefreshTokenIsAccessDenied) {
    auto cred = link();
    painel->post("chipeiras/" + cred.chipeiraId + "/revogar");
    auto conn = connect(cred);
    auto r = send_authorized(*conn, status_update(cred), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CloudError::Kind::AccessDenied);
    EXPECT_EQ(r.error().text(), "acesso negado (chipeira desvinculada no painel?)");
    EXPECT_EQ(user_message_for(r.error().text()),
              "Esta chipeira foi desvinculada no painel. Gere um código novo para vinculá-la de "
              "novo.");
}

TEST_F(PainelLocal, DeletedChipeiraDocumentIsGone) {
    auto cred = link();
    painel->del("chipeiras/" + cred.chipeiraId);
    auto conn = connect(cred);
    auto r = send_authorized(*conn, status_update(cred), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CloudError::Kind::DocumentGone);
    // The precondition kept the agent from creating the document again.
    EXPECT_TRUE(painel->get("chipeiras/" + cred.chipeiraId)["documento"].is_null());
}

TEST_F(PainelLocal, SmsAlreadyStoredCountsAsStoredOnlyWhenAllowed) {
    auto cred = link();
    auto conn = connect(cred);
    const auto req = sms_create_request(cred, sms("fedcba9876543210fedcba9876543210"),
                                        std::chrono::system_clock::now());
    ASSERT_TRUE(send_authorized(*conn, req, true));
    ASSERT_TRUE(send_authorized(*conn, req, true));
    auto r = send_authorized(*conn, req, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("Firestore HTTP 409 Conflict: ")) << r.error().text();
    EXPECT_EQ(painel->get("chipeiras/" + cred.chipeiraId + "/sms")["sms"].size(), 1u);
}

TEST_F(PainelLocal, UnlinkWith301SmsDocuments) {
    auto cred = link();
    painel->post("chipeiras/" + cred.chipeiraId + "/sms", {{"quantidade", 301}});
    auto conn = connect(cred);
    painel->del("requisicoes");
    ASSERT_TRUE(delete_remote_chipeira(*conn));
    const std::string sms_path = "GET /chipeiras/" + cred.chipeiraId + "/sms";
    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"POST /securetoken.googleapis.com/v1/token", sms_path,
                                        "POST :commit", sms_path, "POST :commit", sms_path,
                                        "DELETE /chipeiras/" + cred.chipeiraId}));
    auto listing = painel->requests("/v1/").front();
    EXPECT_EQ(listing["consulta"], "pageSize=300&mask.fieldPaths=slot");
    auto view = painel->get("chipeiras/" + cred.chipeiraId);
    EXPECT_TRUE(view["documento"].is_null());
    EXPECT_EQ(view["totalSms"], 0);
}

TEST_F(PainelLocal, UnlinkCommitFailureKeepsTheChipeira) {
    auto cred = link();
    painel->post("chipeiras/" + cred.chipeiraId + "/sms", {{"quantidade", 2}});
    fault({{"prefixo", "/v1/projects/demo-test/databases/(default)/documents:commit"},
           {"status", 500}});
    auto conn = connect(cred);
    auto r = delete_remote_chipeira(*conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Firestore HTTP 500 Internal Server Error ao apagar SMS");
    auto view = painel->get("chipeiras/" + cred.chipeiraId);
    EXPECT_FALSE(view["documento"].is_null());
    EXPECT_EQ(view["totalSms"], 2);
    // Run again: it goes on where it stopped.
    ASSERT_TRUE(delete_remote_chipeira(*conn));
    EXPECT_TRUE(painel->get("chipeiras/" + cred.chipeiraId)["documento"].is_null());
}

TEST_F(PainelLocal, UnlinkOfAnAlreadyDeletedChipeira) {
    auto cred = link();
    painel->del("chipeiras/" + cred.chipeiraId + "?sms=1");
    auto conn = connect(cred);
    painel->del("requisicoes");
    EXPECT_TRUE(delete_remote_chipeira(*conn));
}

TEST_F(PainelLocal, HangingServerTimesOut) {
    fault({{"prefixo", "/api/pair"}, {"atrasoSegundos", 5}});
    auto client = make_http_client({.user_agent = "sms-agent/1.0.0", .total_timeout = 300ms});
    ASSERT_TRUE(client);
    auto r = pair_chipeira(**client, painel->base_url(), "X", "0123456789abcdef");
    ASSERT_FALSE(r);
    const auto text = joined(r.error());
    EXPECT_TRUE(text.starts_with("sem acesso a " + painel->base_url() + "/api/pair: ")) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    EXPECT_EQ(user_message_for(text),
              "Sem conexão com a internet. Verifique a rede e tente de novo.");
}

TEST_F(PainelLocal, ResetConnectionIsATransportFailure) {
    painel->post("fora", {{"segundos", 30}, {"modo", "fechar"}});
    auto cred =
        config::Credencial{"demo-test", "painel-dev-api-key", "x", "0123456789abcdef", "rt", 0};
    auto conn = connect(cred);
    auto r = get_id_token(*conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CloudError::Kind::Other);
    EXPECT_FALSE(r.error().text().empty());
}

// A 200 answer with a 1 GB body, with and without a declared length: the request fails with
// the cap's message and the transfer is cut near the 8 MiB cap (the panel logs what it managed
// to send), so neither memory nor the time of reading it grows with the body.
TEST_F(PainelLocal, HugeBodyIsRefusedAndTheTransferCut) {
    constexpr std::int64_t kGiga = 1'000'000'000;
    for (bool unsized : {false, true}) {
        SCOPED_TRACE(unsized ? "sem Content-Length" : "com Content-Length");
        painel->del("requisicoes");
        fault({{"prefixo", "/api/pair"},
               {"status", 200},
               {"corpoBytes", kGiga},
               {"semTamanho", unsized}});
        auto client = make_http_client();
        ASSERT_TRUE(client);
        auto r = (*client)->send(HttpRequest{"POST",
                                             painel->base_url() + "/api/pair",
                                             {{"Content-Type", "application/json"}},
                                             R"({"codigo":"X"})"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "resposta do servidor grande demais (mais de 8 MiB): transferência interrompida");
        // The panel's writer notices the closed connection once its socket buffers fill.
        std::int64_t sent = -1;
        for (int i = 0; i < 500 && sent < 0; ++i) {
            const auto reqs = painel->requests("/api/pair");
            if (!reqs.empty() && reqs.back().contains("enviados")) {
                sent = reqs.back()["enviados"].get<std::int64_t>();
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_GE(sent, 0) << "the panel never finished";
        EXPECT_LT(sent, 64'000'000) << "read far past the cap";
        EXPECT_LT(sent, kGiga);
        painel->del("falhas");
    }
}

// Retry-After reaches the caller with the status (RFC 9110, section 10.2.3).
TEST_F(PainelLocal, RetryAfterIsReadFromTheAnswer) {
    fault({{"prefixo", "/api/pair"},
           {"status", 429},
           {"cabecalhos", {{"Retry-After", "120"}}},
           {"corpo", Json{{"error", "quota"}}}});
    auto client = make_http_client();
    ASSERT_TRUE(client);
    auto r = (*client)->send(HttpRequest{"POST",
                                         painel->base_url() + "/api/pair",
                                         {{"Content-Type", "application/json"}},
                                         R"({"codigo":"X"})"});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->retry_after, "120");
    auto again = (*client)->send(HttpRequest{"POST",
                                             painel->base_url() + "/api/pair",
                                             {{"Content-Type", "application/json"}},
                                             R"({"codigo":"X"})"});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->retry_after, "") << "not kept from an earlier answer";
}

// One client carries several requests at once, each on a connection of its own: four
// requests that each wait 1 s at the panel are all there before the first is answered.
TEST_F(PainelLocal, OneClientHasSeveralRequestsInFlight) {
    fault({{"prefixo", "/api/pair"}, {"atrasoSegundos", 1.0}, {"vezes", -1}});
    auto client = make_http_client();
    ASSERT_TRUE(client);
    std::vector<std::jthread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto r = (*client)->send(HttpRequest{"POST",
                                                 painel->base_url() + "/api/pair",
                                                 {{"Content-Type", "application/json"}},
                                                 R"({"codigo":"X"})"});
            answered += r.has_value();
        });
    }
    std::size_t seen = 0;
    for (int i = 0; i < 90 && seen < 4; ++i) {
        seen = painel->requests("/api/pair").size();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, 4u) << "all four sent while the first still waits";
    EXPECT_EQ(answered.load(), 0);
    threads.clear();
    EXPECT_EQ(answered.load(), 4);
}

// Nothing listens on port 1 of the loopback address: the connection is refused.
TEST(HttpTransport, RefusedConnectionSaysConnect) {
    auto client = make_http_client();
    ASSERT_TRUE(client);
    auto r = (*client)->send(HttpRequest{"GET", "http://127.0.0.1:1/", {}, {}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("connect"), std::string::npos) << r.error().message;
    auto paired = pair_chipeira(**client, "http://127.0.0.1:1", "X", "0123456789abcdef");
    ASSERT_FALSE(paired);
    EXPECT_EQ(user_message_for(joined(paired.error())),
              "Sem conexão com a internet. Verifique a rede e tente de novo.");
}

} // namespace
} // namespace sms::nuvem
