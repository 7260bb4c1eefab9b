// The real HTTP client against the local panel over HTTPS (tools/painel-dev --tls, a CA made
// by openssl for this test). The product trusts only the system's store; the test-only client
// trusts the panel's CA instead, which shows the trusted case on Linux.
#include "nuvem/enderecos.hpp"
#include "nuvem/http.hpp"
#include "nuvem/pareamento.hpp"
#include "plataforma/arquivos.hpp"
#include "support/painel/painel_dev.hpp"

#include <gtest/gtest.h>

namespace sms {
namespace {

using namespace nuvem;

struct TlsPanel {
    test::TempDir dir;
    std::unique_ptr<test::PainelDev> painel;
    int tls_port = 0;

    explicit TlsPanel(const std::string& host = "127.0.0.1") {
        auto p = test::PainelDev::start({"--host", host, "--tls", (dir / "tls").string(),
                                         "--tls-port-file", (dir / "tls.porta").string()});
        if (!p) {
            return;
        }
        painel = std::move(*p);
        tls_port = std::stoi(os::read_file(dir / "tls.porta").value_or("0"));
    }
    std::string ca() const { return (dir / "tls" / "ca.pem").string(); }
    std::string https(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(tls_port);
    }
};

#define NEED_PANEL(t)                                                                              \
    if (!(t).painel || (t).tls_port == 0) {                                                        \
        GTEST_SKIP() << "painel-dev não roda aqui";                                                \
    }

bool untrusted(const Result<config::Credencial>& r) {
    return !r && !r.error().causes.empty() &&
           r.error().causes[0].starts_with("certificado do servidor não é confiável");
}

TEST(TlsPainel, TrustedCaPairsByNameAndByAddress) {
    TlsPanel t;
    NEED_PANEL(t);
    test::EmuladorAponta emulador(*t.painel);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto client = make_test_http_client(t.ca());
        ASSERT_TRUE(client);
        auto cred =
            pair_chipeira(**client, t.https(host), t.painel->new_code(), "0123456789abcdef");
        ASSERT_TRUE(cred) << host << ": " << cred.error().message
                          << (cred.error().causes.empty() ? "" : ": " + cred.error().causes[0]);
        EXPECT_FALSE(cred->refreshToken.empty());
    }
}

// The product's client knows only the system's roots: the panel's CA is a stranger, and the code
// never reaches the panel (refused in the handshake, before the request).
TEST(TlsPainel, SystemStoreRefusesTheUnknownCaBeforeSending) {
    TlsPanel t;
    NEED_PANEL(t);
    test::EmuladorAponta emulador(*t.painel);
    const std::string code = t.painel->new_code();
    auto client = make_http_client();
    ASSERT_TRUE(client);
    auto r = pair_chipeira(**client, t.https("localhost"), code, "0123456789abcdef");
    EXPECT_TRUE(untrusted(r)) << (r ? "aceito" : r.error().message);
    EXPECT_TRUE(t.painel->requests("/api/pair").empty());
}

// Trusted CA, but the certificate does not name the address asked for (127.0.0.2).
TEST(TlsPainel, CertificateForAnotherNameIsRefused) {
    TlsPanel t("127.0.0.2");
    NEED_PANEL(t);
    auto client = make_test_http_client(t.ca());
    ASSERT_TRUE(client);
    auto r = pair_chipeira(**client, t.https("127.0.0.2"), "X", "0123456789abcdef");
    EXPECT_TRUE(untrusted(r)) << (r ? "aceito" : r.error().message);
}

} // namespace
} // namespace sms
