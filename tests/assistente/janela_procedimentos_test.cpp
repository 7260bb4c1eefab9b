// The install and link jobs' procedures; the link against the local panel, with the state
// file written by the test in place of the service and a clock that does not wait.
#include "assistente/procedimentos.hpp"

#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sms::assistente {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// ---- Install ----

struct InstallLog {
    int installs = 0;
    int configs = 0;
};

InstallSteps install_steps(InstallLog& log, std::string state, std::filesystem::path installed,
                           std::filesystem::path running, Result<> install_result = {}) {
    InstallSteps s;
    s.service_state = [state] { return state; };
    s.installed_exe = [installed] { return installed; };
    s.running_exe = [running] { return Result<std::filesystem::path>(running); };
    s.install = [&log, install_result] {
        ++log.installs;
        return install_result;
    };
    s.load_config = [&log] { ++log.configs; };
    return s;
}

TEST(Instalacao, RunningFromTheInstalledCopyIsKept) {
    test::TempDir dir;
    const auto exe = dir / "sms-agent.exe";
    test::write_all(exe, "MZ");
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::string state;
        std::filesystem::path running;
        int installs;
    };
    for (const auto& c : {
             Case{"rodando", exe, 0},
             Case{"rodando", dir / "sub" / ".." / "sms-agent.exe", 0}, // same file, other spelling
             Case{"rodando", dir / "outro.exe", 1},
             Case{"parado", exe, 1},
             Case{"não instalado", exe, 1},
         }) {
        InstallLog log;
        auto outcome = run_install(install_steps(log, c.state, exe, c.running));
        EXPECT_EQ(outcome, JobOutcome::success("Agente instalado.")) << c.running;
        EXPECT_EQ(log.installs, c.installs) << c.state << " " << c.running;
        EXPECT_EQ(log.configs, 1);
    }
}

TEST(Instalacao, InstallFailureIsTheJobsFailure) {
    InstallLog log;
    auto outcome = run_install(install_steps(
        log, "não instalado", "C:/x/sms-agent.exe", "C:/y/sms-agent.exe",
        std::unexpected(Error("rode o terminal como administrador", {"Acesso negado."}))));
    EXPECT_EQ(outcome, JobOutcome::failure("rode o terminal como administrador: Acesso negado."));
    EXPECT_EQ(log.configs, 0);
}

TEST(Instalacao, UnknownRunningPathInstalls) {
    InstallLog log;
    auto steps = install_steps(log, "rodando", "a", "b");
    steps.running_exe = [] { return Result<std::filesystem::path>(std::unexpected(Error("x"))); };
    EXPECT_TRUE(run_install(steps).ok);
    EXPECT_EQ(log.installs, 1);
}

TEST(Instalacao, WithoutTheRightsNothingIsInstalledAndTheWindowSaysHowToGetThem) {
    InstallLog log;
    auto steps = install_steps(log, "não instalado", "a", "b");
    steps.may_install = [] { return false; };
    steps.needs_rights_text = "abra com pkexec";
    EXPECT_EQ(run_install(steps), JobOutcome::failure("abra com pkexec"));
    EXPECT_EQ(log.installs, 0);
    EXPECT_EQ(log.configs, 0);
    // A running service from this very program is kept without asking for rights.
    test::TempDir dir;
    const auto exe = dir / "sms-agent";
    test::write_all(exe, "ELF");
    steps = install_steps(log, "rodando", exe, exe);
    steps.may_install = [] { return false; };
    EXPECT_TRUE(run_install(steps).ok);
    EXPECT_EQ(log.installs, 0);
}

// ---- Link ----

TEST(EstadoConectado, NeedsTheKeyTheIdAndOk) {
    auto state = [](Json entry) { return Json{{"chipeiras", Json::array({entry})}}; };
    const Json good = {{"chave", "k"}, {"chipeiraId", "id"}, {"nuvem", "ok"}};
    EXPECT_TRUE(reports_connected(state(good), "k", "id"));
    for (auto [key, value] : std::vector<std::pair<std::string, Json>>{{"chave", "other"},
                                                                       {"chipeiraId", "old-id"},
                                                                       {"chipeiraId", nullptr},
                                                                       {"nuvem", "conectando"},
                                                                       {"nuvem", "OK"}}) {
        Json e = good;
        e[key] = value;
        EXPECT_FALSE(reports_connected(state(e), "k", "id")) << key << "=" << value;
    }
    EXPECT_FALSE(reports_connected(Json::array(), "k", "id"));
    EXPECT_FALSE(reports_connected(Json{{"chipeiras", "x"}}, "k", "id"));
}

// A clock that moves only when slept on; each pause may play the service's part.
struct FakeTime {
    Instant t = Instant{} + 100s;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::size_t round)> on_sleep;
};

LinkSteps link_steps(const std::string& base, FakeTime& clock) {
    LinkSteps s;
    s.panel_base = base;
    s.now = [&clock] { return clock.t; };
    s.sleep = [&clock](std::chrono::milliseconds d) {
        clock.t += d;
        clock.sleeps.push_back(d);
        if (clock.on_sleep) {
            clock.on_sleep(clock.sleeps.size());
        }
    };
    s.read_state = read_state_file;
    return s;
}

void write_state(const std::string& chave, const std::string& chipeira_id,
                 const std::string& nuvem) {
    std::filesystem::create_directories(config::data_dir());
    Json e = {{"chave", chave},    {"chipeiraId", chipeira_id},   {"detectada", true},
              {"nuvem", nuvem},    {"portas", Json::array()},     {"rotulo", "COM3 a COM3"},
              {"vinculada", true}, {"vinculadaEm", 1735689600000}};
    test::write_all(config::state_path(), Json{{"atualizadoEm", "2025-01-01T00:00:00.000Z"},
                                               {"chipeiras", Json::array({e})},
                                               {"filaPendente", 0}}
                                              .dump(2));
}

class VinculoPainel : public ::testing::Test {
protected:
    void SetUp() override {
        auto p = test::PainelDev::start();
        if (!p) {
            GTEST_SKIP() << p.error().message;
        }
        painel = std::move(*p);
        aponta.emplace(*painel);
    }

    // The chipeiraId the panel gave, once the credential is saved.
    static std::string saved_id() {
        auto cred = config::load_credential(kChave);
        return cred ? cred->chipeiraId : "";
    }

    static constexpr const char* kChave = "0123456789abcdef";
    test::DataRoot root;
    std::unique_ptr<test::PainelDev> painel;
    std::optional<test::EmuladorAponta> aponta;
    FakeTime clock;
};

TEST_F(VinculoPainel, EndsConnectedWhenTheServiceReportsOk) {
    clock.on_sleep = [](std::size_t round) {
        if (round == 1) {
            std::filesystem::create_directories(config::data_dir());
            test::write_all(config::state_path(), "{ not json"); // skipped
        } else if (round == 2) {
            write_state(kChave, "chipeira-antiga", "ok"); // an older link: not this one
        } else if (round == 3) {
            write_state(kChave, saved_id(), "conectando");
        } else if (round == 4) {
            write_state(kChave, saved_id(), "ok");
        }
    };
    auto outcome = run_link(kChave, "ABCDEFGHJKMN", link_steps(painel->base_url(), clock));
    // The panel's code was not one it issued: make it a real one.
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "código inválido. Gere um novo no painel.");
    EXPECT_FALSE(config::load_credential(kChave)) << "nothing saved for a refused code";

    auto code = painel->new_code();
    outcome = run_link(kChave, code, link_steps(painel->base_url(), clock));
    EXPECT_EQ(outcome, JobOutcome::success("Vinculada e conectada ao painel."));
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(4, 700ms));
    auto cred = config::load_credential(kChave);
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->chave, kChave);
    EXPECT_FALSE(cred->refreshToken.empty());
}

TEST_F(VinculoPainel, FortyFiveSecondsWithoutOkStillLinks) {
    write_state(kChave, "", "conectando");
    auto outcome = run_link(kChave, painel->new_code(), link_steps(painel->base_url(), clock));
    EXPECT_EQ(outcome, JobOutcome::success("Vinculada. O serviço conecta ao painel em instantes."));
    // 0.7 s rounds until 45 s have passed: 65 of them (64 × 0.7 = 44.8 s).
    EXPECT_EQ(clock.sleeps.size(), 65u);
    EXPECT_TRUE(config::load_credential(kChave));
}

TEST_F(VinculoPainel, AlreadyLinkedSpendsNoCode) {
    auto first = run_link(kChave, painel->new_code(), link_steps(painel->base_url(), clock));
    ASSERT_TRUE(first.ok) << first.text;
    painel->del("requisicoes");
    auto again = run_link(kChave, painel->new_code(), link_steps(painel->base_url(), clock));
    EXPECT_EQ(again, JobOutcome::failure("esta chipeira já está vinculada: desvincule antes de "
                                         "usar outro código"));
    EXPECT_TRUE(painel->requests("/api/pair").empty());
}

TEST_F(VinculoPainel, NoPanelIsAConnectionFailure) {
    const std::string base = painel->base_url();
    painel.reset(); // stopped: the port refuses connections
    auto outcome = run_link(kChave, "ABCD-EFGH-JKMN", link_steps(base, clock));
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text.rfind("sem acesso a " + base + "/api/pair: ", 0), 0u) << outcome.text;
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_FALSE(config::load_credential(kChave));
}

} // namespace
} // namespace sms::assistente
