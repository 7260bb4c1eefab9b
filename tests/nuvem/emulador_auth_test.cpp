// Pairing and token refresh against Google's own Auth emulator (tools/firebase-emulator), with
// the local panel serving only the pairing endpoint and Firestore. Skipped where the emulator
// is not installed or cannot run.
#include "config/credencial.hpp"
#include "nuvem/conexao.hpp"
#include "nuvem/enderecos.hpp"
#include "nuvem/firestore.hpp"
#include "nuvem/pareamento.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/processo_filho.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace sms::nuvem {
namespace {

using namespace std::chrono_literals;

class EmuladorAuth : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = std::string(SMS_SOURCE_DIR) + "/tools/firebase-emulator";
        if (!std::filesystem::exists(dir + "/node_modules/.bin/firebase")) {
            GTEST_SKIP() << "emulador do Auth não instalado (tools/firebase-emulator/install.sh)";
        }
        const auto port_file = tmp.path() / "auth.porta";
        std::vector<std::string> args{dir + "/emulador.py", "--port", "0", "--port-file",
                                      port_file.string()};
        auto proc = os::ProcessoFilho::start("python3", args);
        if (!proc) {
            GTEST_SKIP() << proc.error().message;
        }
        emulador.emplace(std::move(*proc));
        // It is ready (about 3 s here) when the port file appears; the script gives up by
        // itself after 60 s.
        for (int i = 0; i < 900 && auth_port.empty(); ++i) {
            if (auto text = os::read_file(port_file); text && !text->empty()) {
                auth_port = text->substr(0, text->find('\n'));
            } else if (!emulador->running()) {
                break;
            } else {
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_FALSE(auth_port.empty()) << "o emulador do Auth não ficou pronto";

        auto p = test::PainelDev::start({"--auth-emulator"});
        ASSERT_TRUE(p) << p.error().message;
        painel = std::move(*p);
        auth.emplace(kAuthEmulatorVar, "127.0.0.1:" + auth_port);
        store.emplace(kFirestoreEmulatorVar, painel->host());
    }

    void TearDown() override {
        painel.reset();
        if (emulador) {
            emulador->stop();
        }
    }

    test::TempDir tmp;
    test::DataRoot root;
    std::optional<os::ProcessoFilho> emulador;
    std::string auth_port;
    std::unique_ptr<test::PainelDev> painel;
    std::optional<test::EnvGuard> auth, store;
};

TEST_F(EmuladorAuth, PairRefreshAndPublish) {
    auto cred = pair_chipeira(painel->base_url(), painel->new_code(), "0123456789abcdef");
    ASSERT_TRUE(cred) << cred.error().message;
    EXPECT_FALSE(cred->refreshToken.empty());
    ASSERT_TRUE(config::save_credential(*cred));

    auto conn = open_cloud_connection(*cred);
    ASSERT_TRUE(conn);
    auto token = get_id_token(**conn);
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_FALSE(token->empty());

    // The emulator's ID token opens the panel's Firestore.
    EstadoSlot slot;
    slot.slot = 1;
    slot.porta = "COM3";
    auto status =
        status_update_request(*cred, portas_value({&slot, 1}), std::chrono::system_clock::now(), 0);
    auto sent = send_authorized(**conn, status, false);
    EXPECT_TRUE(sent) << sent.error().text();
    auto view = painel->get("chipeiras/" + cred->chipeiraId);
    EXPECT_EQ(view["documento"]["dados"]["portas"].size(), 1u);

    // A refresh token the emulator does not know is refused with 400: AccessDenied.
    auto bad = *cred;
    bad.refreshToken = "not-a-refresh-token";
    auto stale = open_cloud_connection(bad);
    ASSERT_TRUE(stale);
    auto denied = get_id_token(**stale);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, CloudError::Kind::AccessDenied);
}

} // namespace
} // namespace sms::nuvem
