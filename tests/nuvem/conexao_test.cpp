#include "nuvem/conexao.hpp"
#include "nuvem/enderecos.hpp"
#include "nuvem/erro_google.hpp"
#include "nuvem/http_falso.hpp"
#include "support/captura_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace sms {
namespace {

using namespace nuvem;
using namespace std::chrono_literals;
using Kind = CloudError::Kind;

config::Credencial cred() {
    return {"proj", "api key&x", "chip-1", "00112233aabbccdd", "rt-old", 1735689600000};
}

std::string token_reply(std::string id = "idt-1", const char* extra = R"(,"expires_in":"3600")") {
    return R"({"id_token":")" + id + "\"" + extra + "}";
}

// A connection over a scripted client whose Secure Token answers come from `token`, and
// whose other requests (Firestore) come from `firestore`; a hand-moved clock.
struct Rig {
    test::EnvGuard auth{kAuthEmulatorVar, std::nullopt};
    test::EnvGuard store{kFirestoreEmulatorVar, std::nullopt};
    std::function<Result<HttpResponse>(const HttpRequest&)> token = [](const HttpRequest&) {
        return Result<HttpResponse>(test::resposta(200, token_reply()));
    };
    std::function<Result<HttpResponse>(const HttpRequest&)> firestore = [](const HttpRequest&) {
        return Result<HttpResponse>(test::resposta(200, "{}"));
    };
    test::HttpFalso* http = nullptr;
    std::shared_ptr<CloudConnection> conn;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};

    explicit Rig(config::Credencial c = cred()) {
        auto fake = std::make_unique<test::HttpFalso>([this](const HttpRequest& r) {
            return r.url.find("securetoken") != std::string::npos ? token(r) : firestore(r);
        });
        http = fake.get();
        conn = open_cloud_connection(c, std::move(fake));
        conn->set_clock([this] { return now; });
    }

    size_t refreshes() const {
        size_t n = 0;
        for (const auto& r : http->requests()) {
            n += r.url.find("securetoken") != std::string::npos;
        }
        return n;
    }
};

HttpRequest firestore_get() {
    return HttpRequest{"GET", "https://firestore.googleapis.com/v1/projects/proj/x", {}, {}};
}

TEST(ExpiresIn, Parsing) {
    struct Case {
        std::optional<std::string> text;
        std::uint64_t seconds;
    };
    for (const auto& c : std::vector<Case>{{"3600", 3600},
                                           {"+120", 120},
                                           {"0", 0},
                                           {"007", 7},
                                           {"18446744073709551615", 18446744073709551615ull},
                                           {"18446744073709551616", 3600}, // overflow
                                           {"abc", 3600},
                                           {"", 3600},
                                           {"+", 3600},
                                           {"-", 3600},
                                           {"-5", 3600},
                                           {"++5", 3600},
                                           {" 5", 3600},
                                           {"5 ", 3600},
                                           {"1e3", 3600},
                                           {std::nullopt, 3600}}) {
        EXPECT_EQ(parse_expires_in(c.text ? &*c.text : nullptr), c.seconds)
            << (c.text ? *c.text : "(absent)");
    }
}

TEST(TokenRefresh, RequestShape) {
    test::DataRoot root;
    Rig rig;
    ASSERT_EQ(get_id_token(*rig.conn).value(), "idt-1");
    auto reqs = rig.http->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].url, "https://securetoken.googleapis.com/v1/token?key=api+key%26x");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=rt-old");
    EXPECT_EQ(reqs[0].header("Authorization"), "");
}

// How long a token from each reply is reused: valid just before its renewal instant, renewed
// at it.
TEST(TokenRefresh, CacheLifetimeFromExpiresIn) {
    test::DataRoot root;
    struct Case {
        const char* extra;
        std::chrono::seconds cached;
    };
    for (auto c : {Case{R"(,"expires_in":"3600")", 3300s}, Case{R"(,"expires_in":"+400")", 100s},
                   Case{R"(,"expires_in":"300")", 0s}, Case{R"(,"expires_in":"abc")", 3300s},
                   Case{R"(,"expires_in":3600)", 3300s}, Case{"", 3300s}}) {
        SCOPED_TRACE(c.extra);
        Rig rig;
        rig.token = [&](const HttpRequest&) {
            return Result<HttpResponse>(test::resposta(200, token_reply("t", c.extra)));
        };
        ASSERT_TRUE(get_id_token(*rig.conn));
        const auto start = rig.now;
        if (c.cached > 0s) {
            rig.now = start + c.cached - 1s;
            ASSERT_TRUE(get_id_token(*rig.conn));
            EXPECT_EQ(rig.refreshes(), 1u);
        }
        rig.now = start + c.cached;
        ASSERT_TRUE(get_id_token(*rig.conn));
        EXPECT_EQ(rig.refreshes(), 2u);
    }
}

TEST(TokenRefresh, ShortLivedTokenUsedOnce) {
    test::DataRoot root;
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(
            test::resposta(200, token_reply("t", R"(,"expires_in":"+120")")));
    };
    ASSERT_TRUE(get_id_token(*rig.conn));
    ASSERT_TRUE(get_id_token(*rig.conn)); // same instant: still refreshed
    EXPECT_EQ(rig.refreshes(), 2u);
}

TEST(TokenRefresh, HugeExpiresInDoesNotWrap) {
    test::DataRoot root;
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(
            test::resposta(200, token_reply("t", R"(,"expires_in":"18446744073709551615")")));
    };
    ASSERT_TRUE(get_id_token(*rig.conn));
    rig.now += std::chrono::hours(24 * 365);
    ASSERT_TRUE(get_id_token(*rig.conn));
    EXPECT_EQ(rig.refreshes(), 1u);
}

TEST(TokenRefresh, Failures) {
    test::DataRoot root;
    struct Case {
        Result<HttpResponse> reply;
        Kind kind;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({test::resposta(400, R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})"),
                     Kind::AccessDenied, "acesso negado (chipeira desvinculada no painel?)"});
    cases.push_back({test::resposta(401), Kind::Other, "Secure Token HTTP 401 Unauthorized"});
    cases.push_back(
        {test::resposta(503), Kind::Other, "Secure Token HTTP 503 Service Unavailable"});
    cases.push_back(
        {test::resposta(200, R"({"expires_in":"3600"})"), Kind::Other, "id_token ausente"});
    cases.push_back({test::resposta(200, R"({"id_token":5})"), Kind::Other, "id_token ausente"});
    cases.push_back({test::resposta(200, R"([1])"), Kind::Other, "id_token ausente"});
    cases.push_back({std::unexpected(Error("falha de DNS: x")), Kind::Other, "falha de DNS: x"});
    for (auto& c : cases) {
        Rig rig;
        rig.token = [&](const HttpRequest&) { return c.reply; };
        auto t = get_id_token(*rig.conn);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, c.kind) << c.text;
        EXPECT_EQ(t.error().text(), c.text);
        // Nothing was cached: the next call asks again.
        (void)get_id_token(*rig.conn);
        EXPECT_EQ(rig.refreshes(), 2u) << c.text;
    }
    // A body that is not JSON names the reader's failure.
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(test::resposta(200, "<html>"));
    };
    auto t = get_id_token(*rig.conn);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, Kind::Other);
    EXPECT_TRUE(t.error().text().starts_with("resposta inválida do Secure Token: "));
}

TEST(TokenRefresh, RotatedRefreshTokenIsKeptAndSaved) {
    test::DataRoot root;
    ASSERT_TRUE(config::save_credential(cred()));
    Rig rig;
    rig.token = [](const HttpRequest& r) {
        auto id = r.body.ends_with("rt-old") ? "a" : "b";
        return Result<HttpResponse>(test::resposta(
            200, token_reply(id, R"(,"expires_in":"+100","refresh_token":"rt-new")")));
    };
    ASSERT_EQ(get_id_token(*rig.conn).value(), "a");
    EXPECT_EQ(rig.conn->credential().refreshToken, "rt-new");
    auto saved = config::load_credential(cred().chave);
    ASSERT_TRUE(saved) << saved.error().message;
    auto expected = cred();
    expected.refreshToken = "rt-new";
    EXPECT_EQ(*saved, expected);
    // The next refresh sends the new token.
    ASSERT_EQ(get_id_token(*rig.conn).value(), "b");
    EXPECT_EQ(rig.http->requests().back().body, "grant_type=refresh_token&refresh_token=rt-new");
}

TEST(TokenRefresh, RotatedTokenNeverBringsBackAnUnlinkedChipeira) {
    // The user unlinked it (the file deleted) while the agent still held the credential.
    test::DataRoot root;
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(
            test::resposta(200, token_reply("a", R"(,"refresh_token":"rt-new")")));
    };
    test::CapturaLog log;
    ASSERT_EQ(get_id_token(*rig.conn).value(), "a");
    EXPECT_FALSE(std::filesystem::exists(config::credential_path(cred().chave)));
    EXPECT_TRUE(log.lines_with("não consegui salvar").empty());
    EXPECT_EQ(log.lines_with("credencial removida durante a renovação do token").size(), 1u);
}

TEST(TokenRefresh, UnchangedRefreshTokenIsNotSaved) {
    test::DataRoot root;
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(
            test::resposta(200, token_reply("a", R"(,"refresh_token":"rt-old")")));
    };
    ASSERT_TRUE(get_id_token(*rig.conn));
    EXPECT_FALSE(config::load_credential(cred().chave));
}

TEST(TokenRefresh, FailedSaveKeepsTheNewTokenInMemory) {
    test::DataRoot root;
    // A folder with something inside where the credential file is: the rename over it fails.
    std::filesystem::create_directories(config::credential_path(cred().chave) / "dentro");
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(
            test::resposta(200, token_reply("a", R"(,"refresh_token":"rt-new")")));
    };
    test::CapturaLog log;
    ASSERT_EQ(get_id_token(*rig.conn).value(), "a");
    EXPECT_EQ(rig.conn->credential().refreshToken, "rt-new");
    auto warned = log.lines_with("não consegui salvar o refresh token renovado: ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("warning ")) << warned[0];
    // Neither token reaches the log.
    EXPECT_EQ(warned[0].find("rt-new"), std::string::npos) << warned[0];
    EXPECT_EQ(warned[0].find("rt-old"), std::string::npos) << warned[0];
}

TEST(TokenRefresh, ConcurrentCallersShareOneRefresh) {
    test::DataRoot root;
    Rig rig;
    std::atomic<int> inside{0};
    rig.token = [&](const HttpRequest&) {
        ++inside;
        std::this_thread::sleep_for(100ms); // keep the others waiting on the cache
        return Result<HttpResponse>(test::resposta(200, token_reply("shared")));
    };
    std::vector<std::string> got(8);
    {
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < got.size(); ++i) {
            threads.emplace_back([&, i] { got[i] = get_id_token(*rig.conn).value_or("fail"); });
        }
    }
    EXPECT_EQ(inside.load(), 1);
    for (const auto& g : got) {
        EXPECT_EQ(g, "shared");
    }
}

// Error bodies as Google's REST services answer them ({"error":{"code","message","status"}},
// Firestore REST reference and google.rpc.Code), shortened to what the agent reads.
const std::string kAlreadyExists =
    R"({"error":{"code":409,"message":"Document already exists: projects/proj/databases/(default)/documents/chipeiras/chip-1/sms/a1","status":"ALREADY_EXISTS"}})";
const std::string kAborted =
    R"({"error":{"code":409,"message":"Too much contention on these documents. Please try again.","status":"ABORTED"}})";
const std::string kPermissionDenied =
    R"({"error":{"code":403,"message":"Missing or insufficient permissions.","status":"PERMISSION_DENIED"}})";
const std::string kApiDisabled =
    "{\n  \"error\": {\n    \"code\": 403,\n    \"message\": \"Cloud Firestore API has not been "
    "used in "
    "project 123 before or it is disabled.\",\n    \"status\": \"PERMISSION_DENIED\"\n  }\n}\n";
const std::string kNotFound =
    R"({"error":{"code":404,"message":"No document to update: projects/proj/databases/(default)/documents/chipeiras/chip-1","status":"NOT_FOUND"}})";

TEST(SendAuthorized, StatusMapping) {
    test::DataRoot root;
    struct Case {
        int status;
        bool allow_conflict;
        std::string body;
        std::optional<Kind> kind; // nullopt: success
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {200, false, "body", std::nullopt, ""},
             {204, false, "body", std::nullopt, ""},
             {299, false, "body", std::nullopt, ""},
             {409, true, kAlreadyExists, std::nullopt, ""},
             // Firestore answers 409 for ABORTED too: retried, never taken as stored.
             {409, true, kAborted, Kind::Other,
              "Firestore HTTP 409 Conflict: ABORTED: Too much contention on these documents. "
              "Please try again."},
             {409, true, "body", Kind::Other, "Firestore HTTP 409 Conflict: body"},
             {409, false, kAlreadyExists, Kind::Other,
              "Firestore HTTP 409 Conflict: ALREADY_EXISTS: Document already exists: "
              "projects/proj/databases/(default)/documents/chipeiras/chip-1/sms/a1"},
             // A 403 is a refusal with its reason, not an unlink.
             {403, true, kPermissionDenied, Kind::Other,
              "Firestore HTTP 403 Forbidden: PERMISSION_DENIED: Missing or insufficient "
              "permissions."},
             {403, false, kApiDisabled, Kind::Other,
              "Firestore HTTP 403 Forbidden: PERMISSION_DENIED: Cloud Firestore API has not been "
              "used in project 123 before or it is disabled."},
             {404, false, kNotFound, Kind::DocumentGone, "documento não existe mais"},
             {404, true, kNotFound, Kind::Other,
              "Firestore HTTP 404 Not Found: NOT_FOUND: No document to update: "
              "projects/proj/databases/(default)/documents/chipeiras/chip-1"},
             {401, false, "body", Kind::Other, "Firestore HTTP 401 Unauthorized: body"},
             {400, false, "body", Kind::Other, "Firestore HTTP 400 Bad Request: body"},
             {500, false, "body", Kind::Other, "Firestore HTTP 500 Internal Server Error: body"},
             {302, false, "body", Kind::Other, "Firestore HTTP 302 Found: body"},
             {599, false, "body", Kind::Other, "Firestore HTTP 599: body"},
         }) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        Rig rig;
        rig.firestore = [&](const HttpRequest&) {
            return Result<HttpResponse>(test::resposta(c.status, c.body));
        };
        auto r = send_authorized(*rig.conn, firestore_get(), c.allow_conflict);
        if (!c.kind) {
            EXPECT_TRUE(r) << r.error().text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, *c.kind);
            EXPECT_EQ(r.error().text(), c.text);
        }
        auto sent = rig.http->requests().back();
        EXPECT_EQ(sent.header("Authorization"), "Bearer idt-1");
        EXPECT_EQ(sent.method, "GET");
    }
}

// Secure Token answers (Firebase Auth REST reference, "Exchange a refresh token for an ID
// token", common error codes): only the four that end the credential for good unlink.
TEST(TokenRefresh, OnlyDefinitiveRefusalsUnlink) {
    test::DataRoot root;
    const auto body = [](int code, const std::string& message, const std::string& status) {
        return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
               R"(","status":")" + status + R"("}})";
    };
    struct Case {
        int status;
        std::string body;
        Kind kind;
        std::string text;
    };
    const std::string denied = "acesso negado (chipeira desvinculada no painel?)";
    for (const auto& c : std::vector<Case>{
             {400, body(400, "INVALID_REFRESH_TOKEN", "INVALID_ARGUMENT"), Kind::AccessDenied,
              denied},
             // Alone it is retried (TokenRefresh.TokenExpiredUnlinksOnlyWhenItLasts).
             {400, body(400, "TOKEN_EXPIRED", "INVALID_ARGUMENT"), Kind::Other,
              "Secure Token HTTP 400 Bad Request: TOKEN_EXPIRED (nova tentativa antes de "
              "considerar a chipeira desvinculada)"},
             {400, body(400, "USER_DISABLED", "INVALID_ARGUMENT"), Kind::AccessDenied, denied},
             {400, body(400, "USER_NOT_FOUND", "INVALID_ARGUMENT"), Kind::AccessDenied, denied},
             {400, body(400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT"),
              Kind::Other,
              "Secure Token HTTP 400 Bad Request: API key not valid. Please pass a valid API key."},
             {400, body(400, "INVALID_GRANT_TYPE", "INVALID_ARGUMENT"), Kind::Other,
              "Secure Token HTTP 400 Bad Request: INVALID_GRANT_TYPE"},
             {400, body(400, "MISSING_REFRESH_TOKEN", "INVALID_ARGUMENT"), Kind::Other,
              "Secure Token HTTP 400 Bad Request: MISSING_REFRESH_TOKEN"},
             {400, "", Kind::Other, "Secure Token HTTP 400 Bad Request"},
             {403,
              body(403,
                   "Requests to this API securetoken.googleapis.com method "
                   "google.identity.securetoken.v1.SecureToken.GrantToken are blocked.",
                   "PERMISSION_DENIED"),
              Kind::Other,
              "Secure Token HTTP 403 Forbidden: Requests to this API securetoken.googleapis.com "
              "method google.identity.securetoken.v1.SecureToken.GrantToken are blocked."},
             // A service that echoes the request must not put the key into the text.
             {400, body(400, "bad key api key&x", "INVALID_ARGUMENT"), Kind::Other,
              "Secure Token HTTP 400 Bad Request: bad key …"},
         }) {
        SCOPED_TRACE(c.body);
        Rig rig;
        rig.token = [&](const HttpRequest&) {
            return Result<HttpResponse>(test::resposta(c.status, c.body));
        };
        auto t = get_id_token(*rig.conn);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, c.kind);
        EXPECT_EQ(t.error().text(), c.text);
    }
}

// TOKEN_EXPIRED ("The user's credential is no longer valid. The user must sign in again.",
// Firebase Auth REST reference, refresh token errors) also comes from a PC clock far off or a
// passing fault: it unlinks only when a refresh at least the grace period after the first
// refusal still gets it. A success in between starts the count again.
TEST(TokenRefresh, TokenExpiredUnlinksOnlyWhenItLasts) {
    test::DataRoot root;
    using namespace std::chrono_literals;
    const std::string expired =
        R"({"error":{"code":400,"message":"TOKEN_EXPIRED","status":"INVALID_ARGUMENT"}})";
    Rig rig;
    rig.conn->set_token_expired_grace(10min);
    bool refuse = true;
    rig.token = [&](const HttpRequest&) {
        return Result<HttpResponse>(refuse ? test::resposta(400, expired)
                                           : test::resposta(200, token_reply()));
    };
    auto kind_now = [&] {
        auto t = get_id_token(*rig.conn);
        return t ? std::optional<Kind>() : std::optional<Kind>(t.error().kind);
    };
    EXPECT_EQ(kind_now(), Kind::Other);
    rig.now += 9min;
    EXPECT_EQ(kind_now(), Kind::Other) << "a second refusal inside the grace period";
    refuse = false;
    EXPECT_EQ(kind_now(), std::nullopt);
    rig.conn->clear_token_cache();
    refuse = true;
    rig.now += 2min;
    EXPECT_EQ(kind_now(), Kind::Other) << "counted again from this refusal";
    rig.now += 10min;
    EXPECT_EQ(kind_now(), Kind::AccessDenied) << "refused the same way for 10 minutes";
}

// Services and proxies that quote the request put the ID token (or any bearer value) into
// their answer: neither reaches an error text.
TEST(SendAuthorized, BearerValuesAndTheIdTokenAreMaskedInErrorTexts) {
    test::DataRoot root;
    Rig rig;
    rig.firestore = [&](const HttpRequest& r) {
        return Result<HttpResponse>(test::resposta(
            400, "<html>bad request: Authorization: " + r.header("Authorization") +
                     "; token idt-1 seen; other bearer=abc.DEF-123_x~+/= end; BEARER Zz9</html>"));
    };
    auto r = send_authorized(*rig.conn, firestore_get(), false);
    ASSERT_FALSE(r);
    const auto text = r.error().text();
    EXPECT_EQ(text.find("idt-1"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc.DEF"), std::string::npos) << text;
    EXPECT_EQ(text.find("Zz9"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: Bearer …; token … seen; other bearer=… end; BEARER …"),
              std::string::npos)
        << text;
}

TEST(Masking, BearerValues) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"Authorization: Bearer eyJhbGciOi.eyJ1c2Vy.sig", "Authorization: Bearer …"},
             {R"({"header":"bearer abc123"})", R"({"header":"bearer …"})"},
             {"Bearer\tx.y z", "Bearer\t… z"},
             {"bearers are fine", "bearers are fine"},
             {"Bearer", "Bearer"},
             {"no secret here", "no secret here"},
         }) {
        EXPECT_EQ(without_bearer_values(in), out) << in;
    }
}

// Retry-After (RFC 9110, section 10.2.3): delay-seconds or an HTTP-date; the IMF-fixdate
// example of section 5.6.7 is "Sun, 06 Nov 1994 08:49:37 GMT".
TEST(RetryAfter, SecondsAndDates) {
    using namespace std::chrono;
    const auto now = sys_days(year(1994) / November / 6) + 8h + 49min + 7s;
    struct Case {
        std::string value;
        std::optional<seconds> wait;
    };
    for (const auto& c : std::vector<Case>{
             {"120", seconds(120)},
             {" 0 ", seconds(0)},
             {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(30)},
             {"Sun, 06 Nov 1994 08:48:37 GMT", seconds(0)}, // already past
             {"Mon, 07 Nov 1994 08:49:07 GMT", seconds(86'400)},
             {"", std::nullopt},
             {"-5", std::nullopt},
             {"1.5", std::nullopt},
             {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt}, // obsolete RFC 850 form
             {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
             {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
         }) {
        EXPECT_EQ(retry_after_wait(c.value, now), c.wait) << c.value;
    }
}

TEST(SendAuthorized, UnauthorizedEmptiesTheCache) {
    test::DataRoot root;
    Rig rig;
    int n = 0;
    rig.firestore = [&](const HttpRequest&) {
        return Result<HttpResponse>(test::resposta(n++ == 1 ? 401 : 200));
    };
    ASSERT_TRUE(send_authorized(*rig.conn, firestore_get(), false));
    ASSERT_FALSE(send_authorized(*rig.conn, firestore_get(), false));
    EXPECT_EQ(rig.refreshes(), 1u);
    ASSERT_TRUE(send_authorized(*rig.conn, firestore_get(), false));
    auto reqs = rig.http->requests();
    // token, get, get(401), token, get
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_NE(reqs[3].url.find("securetoken"), std::string::npos);
    EXPECT_EQ(rig.refreshes(), 2u);
}

TEST(SendAuthorized, TokenFailurePassesThrough) {
    test::DataRoot root;
    Rig rig;
    rig.token = [](const HttpRequest&) {
        return Result<HttpResponse>(test::resposta(
            400,
            R"({"error":{"code":400,"message":"USER_DISABLED","status":"INVALID_ARGUMENT"}})"));
    };
    auto r = send_authorized(*rig.conn, firestore_get(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::AccessDenied);
    EXPECT_EQ(rig.http->requests().size(), 1u); // no Firestore request without a token
}

TEST(SendAuthorized, TransportFailure) {
    test::DataRoot root;
    Rig rig;
    rig.firestore = [](const HttpRequest&) {
        return Result<HttpResponse>(std::unexpected(Error("tempo esgotado (timed out): x")));
    };
    auto r = send_authorized(*rig.conn, firestore_get(), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CloudError::other("tempo esgotado (timed out): x"));
}

TEST(SendAuthorized, BodyCutAt300Characters) {
    test::DataRoot root;
    Rig rig;
    std::string body;
    for (int i = 0; i < 1000; ++i) {
        body += i % 2 ? "é" : "a"; // two-byte characters count as one
    }
    rig.firestore = [&](const HttpRequest&) {
        return Result<HttpResponse>(test::resposta(500, body));
    };
    auto r = send_authorized(*rig.conn, firestore_get(), false);
    ASSERT_FALSE(r);
    const std::string prefix = "Firestore HTTP 500 Internal Server Error: ";
    ASSERT_TRUE(r.error().text().starts_with(prefix));
    auto part = r.error().text().substr(prefix.size());
    EXPECT_EQ(part, body.substr(0, 450)); // 150 × "aé"
}

TEST(BodyExcerpt, InvalidUtf8Replaced) {
    EXPECT_EQ(body_excerpt("ab\xff"
                           "c",
                           300),
              "ab\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(body_excerpt("abcdef", 3), "abc");
    EXPECT_EQ(body_excerpt("", 300), "");
}

} // namespace
} // namespace sms
