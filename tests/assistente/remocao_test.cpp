#include "assistente/acoes.hpp"
#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/enderecos.hpp"
#include "nuvem/pareamento.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace sms::assistente {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTudoCerto =
    "Agente removido deste PC e as chipeiras dele removidas do painel.";

config::Credencial cred(std::string chave) {
    return {"demo-test", "key", "chip-" + chave.substr(0, 4), std::move(chave), "rt", 1};
}

// A data folder with everything the agent keeps, plus things that are not its own.
struct Remocao : ::testing::Test {
    test::DataRoot root;
    std::vector<std::string> passos;
    std::string estado = "não instalado";
    std::optional<Error> falha_desinstalar;
    std::set<std::string> falham; // keys whose remote unlink fails

    std::filesystem::path dados() const { return config::data_dir(); }

    void popular(const std::vector<std::string>& chaves) {
        for (const auto& k : chaves) {
            ASSERT_TRUE(config::save_credential(cred(k)));
        }
        std::filesystem::create_directories(dados() / "fila");
        std::filesystem::create_directories(dados() / "logs" / "antigos");
        std::filesystem::create_directories(dados() / "extra");
        test::write_all(dados() / "estado.json", "{}");
        test::write_all(dados() / "config.json", "{}");
        test::write_all(dados() / "fila" / "a.json", "{}");
        // A part of a long SMS waiting for the rest: inside the queue folder, removed with it.
        std::filesystem::create_directories(dados() / "fila" / "partes");
        test::write_all(dados() / "fila" / "partes" / "0123456789abcdef4123856789abcdef_001.json",
                        "{}");
        test::write_all(dados() / "logs" / "sms-agent.2025-01-01.log", "x");
        test::write_all(dados() / "logs" / "antigos" / "velho.log", "x");
        test::write_all(dados() / "sms-agent.exe", "MZ");
        test::write_all(dados() / "outro.txt", "meu");
        test::write_all(dados() / "extra" / "nota.txt", "meu");
    }

    DependenciasRemocao deps() {
        DependenciasRemocao d;
        d.query_state = [this] {
            passos.push_back("query");
            return estado;
        };
        d.uninstall = [this]() -> Result<> {
            passos.push_back("uninstall");
            if (falha_desinstalar) {
                return std::unexpected(*falha_desinstalar);
            }
            return {};
        };
        d.unlink_remote = [this](const config::Credencial& c) -> Result<> {
            passos.push_back("unlink " + c.chave);
            if (falham.count(c.chave) != 0) {
                return fail("sem conexão");
            }
            return {};
        };
        return d;
    }

    bool existe(const char* nome) const { return std::filesystem::exists(dados() / nome); }

    void expect_local_data_gone() const {
        for (const char* nome : {"estado.json", "config.json", "credenciais", "fila", "logs"}) {
            EXPECT_FALSE(existe(nome)) << nome;
        }
        // Not the agent's to delete.
        for (const char* nome : {"sms-agent.exe", "outro.txt", "extra/nota.txt"}) {
            EXPECT_TRUE(existe(nome)) << nome;
        }
    }
};

TEST_F(Remocao, NeverInstalledSkipsTheUninstallAndStillUnlinksAndDeletes) {
    popular({"00000000000000aa", "00000000000000bb"});
    test::write_all(dados() / "credenciais" / "lixo.bin", "não é uma credencial");

    auto r = remove_everything(deps());

    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, kTudoCerto);
    ASSERT_EQ(passos.size(), 3u);
    EXPECT_EQ(passos[0], "query");
    EXPECT_EQ((std::set<std::string>{passos[1], passos[2]}),
              (std::set<std::string>{"unlink 00000000000000aa", "unlink 00000000000000bb"}));
    expect_local_data_gone();
}

TEST_F(Remocao, AnyOtherServiceStateUninstallsFirst) {
    for (const char* s : {"rodando", "parado", "StopPending", "Paused"}) {
        SCOPED_TRACE(s);
        popular({"00000000000000aa"});
        passos.clear();
        estado = s;

        auto r = remove_everything(deps());

        ASSERT_TRUE(r);
        EXPECT_THAT(passos, ElementsAre("query", "uninstall", "unlink 00000000000000aa"));
        expect_local_data_gone();
    }
}

TEST_F(Remocao, FailedUninstallIsReturnedAndNothingElseIsDone) {
    popular({"00000000000000aa"});
    estado = "rodando";
    falha_desinstalar =
        Error("rode o terminal como administrador", {"Acesso negado. (os error 5)"});

    auto r = remove_everything(deps());

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *falha_desinstalar);
    EXPECT_THAT(passos, ElementsAre("query", "uninstall"));
    for (const char* nome : {"estado.json", "config.json", "credenciais", "fila", "logs"}) {
        EXPECT_TRUE(existe(nome)) << nome;
    }
}

TEST_F(Remocao, RemoteFailuresAreCountedAndTheLocalDataStillGoes) {
    popular({"00000000000000aa", "00000000000000bb", "00000000000000cc"});
    falham = {"00000000000000aa", "00000000000000cc"};

    auto r = remove_everything(deps());

    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Agente removido deste PC, mas 2 chipeira(s) não saíram do painel (sem "
                  "internet?). Remova pelo painel.");
    EXPECT_EQ(std::count_if(passos.begin(), passos.end(),
                            [](const std::string& p) { return p.starts_with("unlink"); }),
              3);
    expect_local_data_gone();
}

// Nothing linked: the text says so instead of claiming chipeiras left the panel, also for a
// second removal right after a first one.
TEST_F(Remocao, NothingStoredSaysNoChipeiraWasLinked) {
    const std::string kNadaVinculado =
        "Agente removido deste PC. Nenhuma chipeira estava vinculada ao painel.";
    auto r = remove_everything(deps());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, kNadaVinculado);
    EXPECT_THAT(passos, ElementsAre("query"));

    popular({"00000000000000aa"});
    auto first = remove_everything(deps());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, kTudoCerto);
    auto second = remove_everything(deps());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, kNadaVinculado);
}

// Nothing stored for the key: said plainly, the OS's "not found" kept as the last cause.
TEST(Desvincular, MissingCredentialSaysTheChipeiraIsNotLinked) {
    test::DataRoot root;
    auto r = unlink_chipeira("00000000000000aa");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "esta chipeira não está vinculada");
    ASSERT_EQ(r.error().causes.size(), 1u);
    EXPECT_THAT(r.error().causes[0], ::testing::HasSubstr("(os error "));
}

TEST_F(Remocao, WithoutNetworkEveryRealRemoteUnlinkFails) {
    popular({"00000000000000aa", "00000000000000bb"});
    // Nothing listens on port 1: every request is refused at once.
    test::EnvGuard auth(nuvem::kAuthEmulatorVar, "127.0.0.1:1");
    test::EnvGuard store(nuvem::kFirestoreEmulatorVar, "127.0.0.1:1");
    auto d = deps();
    d.unlink_remote = nullptr;

    auto r = remove_everything(d);

    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Agente removido deste PC, mas 2 chipeira(s) não saíram do painel (sem "
                  "internet?). Remova pelo painel.");
    expect_local_data_gone();
}

TEST_F(Remocao, LinkedChipeirasLeaveTheLocalPanelWithTheirSms) {
    auto started = test::PainelDev::start();
    if (!started) {
        GTEST_SKIP() << started.error().message;
    }
    auto& painel = **started;
    test::EmuladorAponta aponta(painel);
    std::vector<std::string> ids;
    for (const char* chave : {"00000000000000aa", "00000000000000bb"}) {
        auto c = nuvem::pair_chipeira(painel.base_url(), painel.new_code(), chave);
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(config::save_credential(*c));
        ids.push_back(c->chipeiraId);
    }
    painel.post("chipeiras/" + ids[0] + "/sms", {{"quantidade", 3}});
    popular({});

    auto r = remove_everything(); // the real steps; nothing is installed on this system

    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, kTudoCerto);
    for (const auto& id : ids) {
        auto view = painel.get("chipeiras/" + id);
        EXPECT_TRUE(view["documento"].is_null()) << id;
        EXPECT_EQ(view["totalSms"], 0) << id;
    }
    expect_local_data_gone();
}

TEST(EnderecoWeb, OnlyPlainHttpAddressesReachTheCommandLine) {
    const std::pair<const char*, bool> casos[] = {
        {"https://painel.sms-olvan.example", true},
        {"https://sms-olvan.example/contato?x=1#topo", true},
        {"http://127.0.0.1:8080/", true},
        {"HTTPS://painel.example", false},
        {"ftp://painel.example", false},
        {"painel.example", false},
        {"", false},
        {"https://x.example/?a=1&calc", false},
        {"https://x.example/|calc", false},
        {"https://x.example/\"&calc", false},
        {"https://x.example/%PATH%", false},
        {"https://x.example/^", false},
        {"https://x.example/<a>", false},
        {"https://x.example/ a", false},
        {"https://x.example/\ta", false},
        {"https://x.example/\na", false},
        {"https://exemplo.example/ação", false},
    };
    for (const auto& [address, ok] : casos) {
        EXPECT_EQ(is_plain_web_address(address), ok) << address;
    }
}

} // namespace
} // namespace sms::assistente
