#include "nuvem/enderecos.hpp"
#include "nuvem/http.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace sms {
namespace {

using namespace nuvem;

// host:port as the Firebase SDKs read FIREBASE_AUTH_EMULATOR_HOST / FIRESTORE_EMULATOR_HOST;
// loopback only (IPv4 127.0.0.0/8 per RFC 1122 3.2.1.3, IPv6 ::1 per RFC 4291 2.5.3).
TEST(EmulatorHosts, OnlyThisComputer) {
    struct Case {
        const char* value;
        bool ok;
    };
    for (auto c : {Case{"127.0.0.1:9099", true},
                   Case{"127.0.0.1", true},
                   Case{"127.255.0.7:8080", true},
                   Case{"localhost:9099", true},
                   Case{"LocalHost:1", true},
                   Case{"[::1]:8080", true},
                   Case{"[::1]", true},
                   Case{"[0:0:0:0:0:0:0:1]:9", true},
                   Case{"127.0.0.1:65535", true},
                   Case{"10.0.0.5:9099", false},
                   Case{"192.168.0.10:8080", false},
                   Case{"128.0.0.1:80", false},
                   Case{"0.0.0.0:9099", false},
                   Case{"emulador.example:9099", false},
                   Case{"localhost.example:9099", false},
                   Case{"127.0.0.1.example:80", false},
                   Case{"127.0.0.1@evil.example:80", false},
                   Case{"evil.example@127.0.0.1:80", false},
                   Case{"127.0.0.1:80/evil", false},
                   Case{"127.0.0.1:80#@evil.example", false},
                   Case{"0127.0.0.1:80", false}, // octal to some parsers: 87.0.0.1
                   Case{"127.1:80", false},
                   Case{"127.0.0.256:80", false},
                   Case{"127.0.0.1:0", false},
                   Case{"127.0.0.1:65536", false},
                   Case{"127.0.0.1:", false},
                   Case{"127.0.0.1:80x", false},
                   Case{"::1:8080", false}, // unbracketed IPv6 with a port is ambiguous
                   Case{"[::2]:80", false},
                   Case{"[::1]x", false},
                   Case{"http://127.0.0.1:9099", false},
                   Case{" 127.0.0.1:9099", false}}) {
        auto r = check_emulator_host(kFirestoreEmulatorVar, c.value);
        EXPECT_EQ(r.has_value(), c.ok) << c.value;
        if (!r) {
            EXPECT_TRUE(r.error().message.starts_with(std::string("FIRESTORE_EMULATOR_HOST=") +
                                                      c.value + " recusado: "))
                << r.error().message;
        }
    }
}

TEST(EmulatorHosts, BothVariablesChecked) {
    {
        test::EnvGuard a(kAuthEmulatorVar, "127.0.0.1:9099");
        test::EnvGuard f(kFirestoreEmulatorVar, "firestore.example:8080");
        auto r = check_emulator_hosts();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("FIRESTORE_EMULATOR_HOST=firestore.example"));
    }
    {
        test::EnvGuard a(kAuthEmulatorVar, "auth.example:9099");
        test::EnvGuard f(kFirestoreEmulatorVar, std::nullopt);
        auto r = check_emulator_hosts();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("FIREBASE_AUTH_EMULATOR_HOST=auth.example"));
    }
    test::EnvGuard a(kAuthEmulatorVar, "");
    test::EnvGuard f(kFirestoreEmulatorVar, std::nullopt);
    EXPECT_TRUE(check_emulator_hosts()) << "empty or unset: the real services";
}

// The real client refuses plain http:// to anything but this computer before connecting: a
// stray variable never sends a refresh token in clear text. The refusal names the variable.
TEST(EmulatorHosts, RealClientSendsNoClearTextElsewhere) {
    auto client = make_http_client();
    ASSERT_TRUE(client);
    HttpRequest req;
    req.method = "POST";
    req.body = "grant_type=refresh_token&refresh_token=segredo";
    {
        test::EnvGuard a(kAuthEmulatorVar, "10.255.255.1:9099");
        test::EnvGuard f(kFirestoreEmulatorVar, std::nullopt);
        req.url = secure_token_base() + "/v1/token?key=k";
        auto r = (*client)->send(req);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("FIREBASE_AUTH_EMULATOR_HOST=10.255.255.1:9099 "
                                                  "recusado"))
            << r.error().message;
        EXPECT_EQ(r.error().message.find("segredo"), std::string::npos);
    }
    test::EnvGuard a(kAuthEmulatorVar, std::nullopt);
    test::EnvGuard f(kFirestoreEmulatorVar, std::nullopt);
    for (const char* url : {"http://10.255.255.1/x", "http://painel.example/api/pair",
                            "http://127.0.0.1.example/", "http://0x7f000001.example/"}) {
        req.url = url;
        auto r = (*client)->send(req);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().message.starts_with("conexão sem TLS recusada para "))
            << url << ": " << r.error().message;
    }
}

} // namespace
} // namespace sms
