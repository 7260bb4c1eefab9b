// Transport failure texts are what the sync task compares to log a failure once: the same
// outage must give the same text at every retry, and name the failure that really happened.
#include "nuvem/http.hpp"
#include "support/painel/painel_dev.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace sms::nuvem {
namespace {

using namespace std::chrono_literals;

std::string failure_text(HttpClient& client, const std::string& url) {
    auto r = client.send(HttpRequest{"GET", url, {}, {}});
    EXPECT_FALSE(r) << url;
    return r ? std::string() : r.error().message;
}

std::unique_ptr<HttpClient> client(std::chrono::milliseconds timeout = 20s) {
    auto c = make_http_client({.user_agent = "sms-agent/1.0.0", .total_timeout = timeout});
    EXPECT_TRUE(c);
    return c ? std::move(*c) : nullptr;
}

void expect_no_counts(const std::string& text) {
    for (const char* count : {" after ", " milliseconds", " ms", " bytes received"}) {
        EXPECT_EQ(text.find(count), std::string::npos) << text;
    }
}

TEST(TextoTransporte, RefusedConnectionGivesTheSameTextEveryTime) {
    auto c = client();
    ASSERT_TRUE(c);
    const std::string url = "http://127.0.0.1:1/v1/x";
    const auto first = failure_text(*c, url);
    EXPECT_TRUE(first.starts_with("falha de conexão (connect): ")) << first;
    expect_no_counts(first);
    EXPECT_EQ(failure_text(*c, url), first);
    EXPECT_EQ(failure_text(*client(), url), first);
}

TEST(TextoTransporte, TimeoutGivesTheSameTextEveryTime) {
    auto p = test::PainelDev::start();
    if (!p) {
        GTEST_SKIP() << p.error().message;
    }
    auto& painel = **p;
    painel.post("falhas", {{"prefixo", "/v1/"}, {"atrasoSegundos", 5}, {"vezes", -1}});
    auto c = client(300ms);
    ASSERT_TRUE(c);
    const std::string url = painel.base_url() + "/v1/x";
    const auto first = failure_text(*c, url);
    EXPECT_TRUE(first.starts_with("tempo esgotado (timed out): ")) << first;
    expect_no_counts(first);
    EXPECT_EQ(failure_text(*client(400ms), url), first);
}

} // namespace
} // namespace sms::nuvem
