#include "nuvem/enderecos.hpp"
#include "nuvem/http_falso.hpp"
#include "nuvem/pareamento.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sms {
namespace {

using namespace nuvem;

const char* kPanelOk =
    R"({"customToken":"ct","projectId":"proj","apiKey":"k/ey","chipeiraId":"C1","extra":1})";

std::string joined(const Error& e) {
    std::string s = e.message;
    for (const auto& c : e.causes) {
        s += ": " + c;
    }
    return s;
}

struct PairRig {
    test::EnvGuard auth{kAuthEmulatorVar, std::nullopt};
    Result<HttpResponse> panel = test::resposta(200, kPanelOk);
    Result<HttpResponse> auth_reply = test::resposta(200, R"({"refreshToken":"rt-1"})");
    test::HttpFalso http{[this](const HttpRequest& r) {
        return r.url.find("/api/pair") != std::string::npos ? panel : auth_reply;
    }};

    Result<config::Credencial> pair(std::string base = "https://painel.example") {
        return pair_chipeira(http, base, " abcd-efgh ", "0011223344556677");
    }
};

TEST(Pairing, SuccessBuildsTheCredential) {
    PairRig rig;
    auto c = rig.pair();
    ASSERT_TRUE(c) << joined(c.error());
    EXPECT_EQ(c->projectId, "proj");
    EXPECT_EQ(c->apiKey, "k/ey");
    EXPECT_EQ(c->chipeiraId, "C1");
    EXPECT_EQ(c->chave, "0011223344556677");
    EXPECT_EQ(c->refreshToken, "rt-1");
    EXPECT_GT(c->vinculadaEm, 1'700'000'000'000);
    EXPECT_LT(c->vinculadaEm, 4'000'000'000'000);

    auto reqs = rig.http.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].url, "https://painel.example/api/pair");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    // The code goes as given: not trimmed, not upper-cased.
    EXPECT_EQ(nlohmann::json::parse(reqs[0].body), nlohmann::json({{"codigo", " abcd-efgh "}}));
    EXPECT_EQ(reqs[0].header("Authorization"), "");

    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].url, "https://identitytoolkit.googleapis.com/v1/"
                           "accounts:signInWithCustomToken?key=k%2Fey");
    EXPECT_EQ(nlohmann::json::parse(reqs[1].body),
              nlohmann::json::parse(R"({"token":"ct","returnSecureToken":true})"));
    EXPECT_EQ(reqs[1].header("Authorization"), "");
}

TEST(Pairing, TrailingSlashesRemoved) {
    for (auto base : {"https://p.example/x", "https://p.example/x/", "https://p.example/x//"}) {
        PairRig rig;
        ASSERT_TRUE(rig.pair(base));
        EXPECT_EQ(rig.http.requests()[0].url, "https://p.example/x/api/pair");
    }
}

TEST(Pairing, PanelRefusals) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {400, R"({"error":"codigo_invalido"})", "código inválido. Gere um novo no painel."},
             {410, R"({"error":"codigo_expirado"})",
              "código expirado (vale 15 minutos). Gere um novo no painel."},
             {400, R"({"error":"codigo_expirado"})",
              "código expirado (vale 15 minutos). Gere um novo no painel."},
             {409, R"({"error":"codigo_ja_usado"})",
              "este código já foi usado. Gere um novo no painel."},
             {403, R"({"error":"chipeira_bloqueada"})",
              "vinculação recusada: chipeira_bloqueada (HTTP 403 Forbidden)"},
             {500, "<html>oops</html>",
              "vinculação recusada: erro desconhecido (HTTP 500 Internal Server Error)"},
             {502, R"({"error":{"code":1}})",
              "vinculação recusada: erro desconhecido (HTTP 502 Bad Gateway)"},
             {301, R"({"error":"codigo_invalido"})", "código inválido. Gere um novo no painel."},
         }) {
        PairRig rig;
        rig.panel = test::resposta(c.status, c.body);
        auto r = rig.pair();
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().message, c.text);
        EXPECT_TRUE(r.error().causes.empty());
        EXPECT_EQ(rig.http.requests().size(), 1u); // never reached Firebase Auth
    }
}

TEST(Pairing, UnexpectedPanelAnswer) {
    for (auto body : {R"({"customToken":"ct","projectId":"p","apiKey":"k"})",
                      R"({"customToken":"ct","projectId":"p","apiKey":"k","chipeiraId":5})", "[]",
                      "not json", ""}) {
        PairRig rig;
        rig.panel = test::resposta(200, body);
        auto r = rig.pair();
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().message, "resposta inesperada do painel");
        EXPECT_FALSE(r.error().causes.empty());
    }
}

TEST(Pairing, PanelUnreachable) {
    PairRig rig;
    rig.panel = std::unexpected(Error("falha de DNS: Could not resolve host: p.example"));
    auto r = rig.pair("https://p.example/");
    ASSERT_FALSE(r);
    EXPECT_EQ(joined(r.error()),
              "sem acesso a https://p.example/api/pair: falha de DNS: Could not resolve host: "
              "p.example");
}

TEST(Pairing, AuthFailures) {
    struct Case {
        Result<HttpResponse> reply;
        std::string text;
    };
    std::vector<Case> cases;
    // Error bodies as the Identity Toolkit REST reference (signInWithCustomToken) and Google's
    // API error model document them: the reason reaches the user, the key never does.
    cases.push_back({test::resposta(400, R"({"error":{"message":"INVALID_CUSTOM_TOKEN"}})"),
                     "Firebase Auth recusou o token da vinculação: HTTP 400 Bad Request: "
                     "INVALID_CUSTOM_TOKEN"});
    cases.push_back(
        {test::resposta(400, R"({"error":{"code":400,"message":"API key not valid. Please pass a )"
                             R"(valid API key.","status":"INVALID_ARGUMENT"}})"),
         "Firebase Auth recusou o token da vinculação: HTTP 400 Bad Request: INVALID_ARGUMENT: "
         "API key not valid. Please pass a valid API key."});
    cases.push_back(
        {test::resposta(403, R"({"error":{"code":403,"message":"Requests from this key )"
                             R"(k/ey are blocked.","status":"PERMISSION_DENIED"}})"),
         "Firebase Auth recusou o token da vinculação: HTTP 403 Forbidden: PERMISSION_DENIED: "
         "Requests from this key … are blocked."});
    cases.push_back({test::resposta(502, "<html>Bad Gateway</html>"),
                     "Firebase Auth recusou o token da vinculação: HTTP 502 Bad Gateway"});
    cases.push_back({test::resposta(503),
                     "Firebase Auth recusou o token da vinculação: HTTP 503 Service Unavailable"});
    cases.push_back({test::resposta(200, R"({"idToken":"x"})"), "refreshToken ausente"});
    cases.push_back({test::resposta(200, R"({"refreshToken":null})"), "refreshToken ausente"});
    cases.push_back(
        {std::unexpected(Error("falha de conexão (connect): x")), "falha de conexão (connect): x"});
    for (auto& c : cases) {
        PairRig rig;
        rig.auth_reply = c.reply;
        auto r = rig.pair();
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(joined(r.error()), c.text);
    }
    PairRig rig;
    rig.auth_reply = test::resposta(200, "{oops");
    auto r = rig.pair();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
}

TEST(Pairing, AuthEmulatorAddress) {
    PairRig rig;
    test::EnvGuard emu(kAuthEmulatorVar, "127.0.0.1:9099");
    ASSERT_TRUE(rig.pair());
    EXPECT_EQ(rig.http.requests()[1].url, "http://127.0.0.1:9099/identitytoolkit.googleapis.com/"
                                          "v1/accounts:signInWithCustomToken?key=k%2Fey");
}

TEST(PanelAddress, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* base;
        bool ok;
    };
    for (auto c : {Case{"https://painel.example", true},
                   Case{"HTTPS://Painel.Example/x", true},
                   Case{"http://127.0.0.1:8080", true},
                   Case{"http://127.5.6.7/", true},
                   Case{"http://localhost", true},
                   Case{"http://LOCALHOST:9/p", true},
                   Case{"http://[::1]:8080/", true},
                   Case{"http://user@127.0.0.1/", true},
                   Case{"http://painel.example", false},
                   Case{"http://10.0.0.1", false},
                   Case{"http://128.0.0.1", false},
                   Case{"http://127.0.0.1.evil.example", false},
                   Case{"http://127.0.0.1@evil.example/", false},
                   Case{"http://localhost.evil.example", false},
                   Case{"http://[::2]/", false},
                   Case{"http://127.0.0.256", false},
                   Case{"http://127.0.0", false},
                   Case{"ftp://127.0.0.1", false},
                   Case{"painel.example", false},
                   Case{"", false}}) {
        EXPECT_EQ(check_panel_address(c.base).has_value(), c.ok) << c.base;
    }
    auto refused = check_panel_address("http://painel.example");
    EXPECT_EQ(refused.error().message,
              "endereço do painel recusado: http://painel.example (use https://; http:// só é "
              "aceito para este computador: localhost, 127.0.0.1 ou ::1)");
}

TEST(Pairing, InsecureAddressRefusedBeforeSending) {
    PairRig rig;
    auto r = rig.pair("http://painel.example");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("endereço do painel recusado"));
    EXPECT_TRUE(rig.http.requests().empty());
}

} // namespace
} // namespace sms
