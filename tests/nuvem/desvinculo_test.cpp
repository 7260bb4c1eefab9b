#include "nuvem/desvinculo.hpp"
#include "nuvem/enderecos.hpp"
#include "nuvem/http_falso.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <deque>

namespace sms {
namespace {

using namespace nuvem;

config::Credencial cred() {
    return {"proj", "key", "chip-1", "00112233aabbccdd", "rt", 0};
}

// A scripted Firestore holding `sms` documents; each request kind may be answered with a
// forced status instead.
struct FirestoreRig {
    test::EnvGuard auth{kAuthEmulatorVar, std::nullopt};
    test::EnvGuard store{kFirestoreEmulatorVar, std::nullopt};
    std::deque<std::string> sms;
    std::optional<int> list_status, commit_status, delete_status;
    bool stuck = false; // commits answer 2xx but delete nothing
    Result<HttpResponse> token = test::resposta(200, R"({"id_token":"idt"})");
    test::HttpFalso* http = nullptr;
    std::shared_ptr<CloudConnection> conn;

    explicit FirestoreRig(int count) {
        for (int i = 0; i < count; ++i) {
            sms.push_back(fmt::format("projects/proj/databases/(default)/documents/chipeiras/"
                                      "chip-1/sms/{:04}",
                                      i));
        }
        auto fake =
            std::make_unique<test::HttpFalso>([this](const HttpRequest& r) { return answer(r); });
        http = fake.get();
        conn = open_cloud_connection(cred(), std::move(fake));
    }

    Result<HttpResponse> answer(const HttpRequest& r) {
        if (r.url.find("securetoken") != std::string::npos) {
            return token;
        }
        if (r.method == "GET") {
            if (list_status) {
                return test::resposta(*list_status, "{}");
            }
            nlohmann::json docs = nlohmann::json::array();
            for (size_t i = 0; i < sms.size() && i < 300; ++i) {
                docs.push_back({{"name", sms[i]}, {"fields", {{"slot", {{"integerValue", "1"}}}}}});
            }
            return test::resposta(200,
                                  docs.empty() ? "{}" : nlohmann::json{{"documents", docs}}.dump());
        }
        if (r.method == "POST") {
            if (commit_status) {
                return test::resposta(*commit_status, "{}");
            }
            if (stuck) {
                return test::resposta(200, "{}");
            }
            const auto body = nlohmann::json::parse(r.body);
            for (const auto& w : body["writes"]) {
                std::erase(sms, w["delete"].get<std::string>());
            }
            return test::resposta(200, "{}");
        }
        return test::resposta(delete_status.value_or(200), "{}");
    }

    // "GET n" with the names listed, "COMMIT n", "DELETE"; token requests left out.
    std::vector<std::string> sequence() const {
        std::vector<std::string> out;
        for (const auto& r : http->requests()) {
            if (r.url.find("securetoken") != std::string::npos) {
                continue;
            }
            EXPECT_EQ(r.header("Authorization"), "Bearer idt");
            if (r.method == "POST") {
                EXPECT_EQ(test::caminho(r.url),
                          "/v1/projects/proj/databases/(default)/documents:commit");
                out.push_back(
                    fmt::format("COMMIT {}", nlohmann::json::parse(r.body)["writes"].size()));
            } else if (r.method == "GET") {
                EXPECT_EQ(test::consulta(r.url), "pageSize=300&mask.fieldPaths=slot");
                out.push_back("GET");
            } else {
                EXPECT_EQ(test::caminho(r.url),
                          "/v1/projects/proj/databases/(default)/documents/chipeiras/chip-1");
                out.push_back(r.method);
            }
        }
        return out;
    }
};

using Seq = std::vector<std::string>;

TEST(RemoteUnlink, NoSmsCostsOneListingAndOneDelete) {
    FirestoreRig rig(0);
    ASSERT_TRUE(delete_remote_chipeira(*rig.conn));
    EXPECT_EQ(rig.sequence(), (Seq{"GET", "DELETE"}));
}

TEST(RemoteUnlink, ThreeHundredAndOneSms) {
    FirestoreRig rig(301);
    ASSERT_TRUE(delete_remote_chipeira(*rig.conn));
    EXPECT_EQ(rig.sequence(), (Seq{"GET", "COMMIT 300", "GET", "COMMIT 1", "GET", "DELETE"}));
    EXPECT_TRUE(rig.sms.empty());
    // One token for the whole run.
    EXPECT_EQ(rig.http->requests().size(), 7u);
}

TEST(RemoteUnlink, CommitDeletesInListedOrder) {
    FirestoreRig rig(3);
    ASSERT_TRUE(delete_remote_chipeira(*rig.conn));
    auto commit = nlohmann::json::parse(rig.http->requests()[2].body);
    ASSERT_EQ(commit["writes"].size(), 3u);
    EXPECT_EQ(commit["writes"][0],
              nlohmann::json({{"delete", "projects/proj/databases/(default)/"
                                         "documents/chipeiras/chip-1/sms/0000"}}));
    EXPECT_TRUE(commit["writes"][2]["delete"].get<std::string>().ends_with("/sms/0002"));
}

TEST(RemoteUnlink, ListingGoneIsSuccessWithoutDelete) {
    for (int status : {403, 404}) {
        FirestoreRig rig(5);
        rig.list_status = status;
        ASSERT_TRUE(delete_remote_chipeira(*rig.conn)) << status;
        EXPECT_EQ(rig.sequence(), (Seq{"GET"}));
    }
}

TEST(RemoteUnlink, Failures) {
    struct Case {
        std::optional<int> list, commit, del;
        std::string text;
        Seq seq;
    };
    for (const auto& c : std::vector<Case>{
             {500, {}, {}, "Firestore HTTP 500 Internal Server Error ao listar SMS", {"GET"}},
             {401, {}, {}, "Firestore HTTP 401 Unauthorized ao listar SMS", {"GET"}},
             {{},
              500,
              {},
              "Firestore HTTP 500 Internal Server Error ao apagar SMS",
              {"GET", "COMMIT 2"}},
             {{}, 404, {}, "Firestore HTTP 404 Not Found ao apagar SMS", {"GET", "COMMIT 2"}},
             {{},
              {},
              500,
              "Firestore HTTP 500 Internal Server Error ao apagar a chipeira",
              {"GET", "COMMIT 2", "GET", "DELETE"}},
             {{},
              {},
              409,
              "Firestore HTTP 409 Conflict ao apagar a chipeira",
              {"GET", "COMMIT 2", "GET", "DELETE"}},
         }) {
        FirestoreRig rig(2);
        rig.list_status = c.list;
        rig.commit_status = c.commit;
        rig.delete_status = c.del;
        auto r = delete_remote_chipeira(*rig.conn);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), CloudError::other(c.text));
        EXPECT_EQ(rig.sequence(), c.seq);
    }
}

TEST(RemoteUnlink, FinalDeleteGoneIsSuccess) {
    for (int status : {204, 403, 404}) {
        FirestoreRig rig(0);
        rig.delete_status = status;
        EXPECT_TRUE(delete_remote_chipeira(*rig.conn)) << status;
    }
}

TEST(RemoteUnlink, TokenRejectedIsAccessDenied) {
    FirestoreRig rig(3);
    // The Secure Token service's answer to a revoked refresh token (Firebase Auth REST reference).
    rig.token = test::resposta(
        400,
        R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN","status":"INVALID_ARGUMENT"}})");
    auto r = delete_remote_chipeira(*rig.conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CloudError::Kind::AccessDenied);
    EXPECT_TRUE(rig.sequence().empty());
}

// A service that accepts every commit but keeps listing the same documents must not keep the
// caller (the unlink command, the removal) waiting forever.
TEST(RemoteUnlink, CommitThatDeletesNothingEnds) {
    FirestoreRig rig(2);
    rig.stuck = true;
    auto r = delete_remote_chipeira(*rig.conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CloudError::other("Firestore não apagou os SMS listados"));
    EXPECT_EQ(rig.sequence(), (Seq{"GET", "COMMIT 2", "GET"}));
}

TEST(RemoteUnlink, BadListingBody) {
    FirestoreRig rig(0);
    rig.http = nullptr;
    auto fake = std::make_unique<test::HttpFalso>([](const HttpRequest& r) {
        return Result<HttpResponse>(test::resposta(
            200,
            r.url.find("securetoken") != std::string::npos ? R"({"id_token":"idt"})" : "<html>"));
    });
    auto conn = open_cloud_connection(cred(), std::move(fake));
    auto r = delete_remote_chipeira(*conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CloudError::Kind::Other);
    EXPECT_TRUE(r.error().text().starts_with("resposta inválida do Firestore ao listar SMS"));
}

} // namespace
} // namespace sms
