// The service's entries in the Windows event log: its start, its stop and any fatal error,
// each once; `instalar` registers the source with the installed exe, `desinstalar` removes it.
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "servico/execucao.hpp"
#include "servico/gerenciador_falso.hpp"
#include "servico/instalacao.hpp"
#include "support/captura_log.hpp"
#include "support/temp_dir.hpp"

#include "plataforma/textos_sistema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace sms::servico {
namespace {

// The service's stop as its manager is named on this host ("Windows", "systemd").
const std::string kParado = "serviço parado pelo " + std::string(os::host_texts().service_manager);

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Eventos : ::testing::Test {
    test::DataRoot root;
    test::CapturaLog log;
    std::filesystem::path cwd_before = std::filesystem::current_path();
    std::mutex mutex;
    std::vector<std::string> events;
    std::optional<Error> register_error;
    std::optional<os::ServiceState> failing_report;
    std::optional<Error> agent_error;
    std::promise<os::ControlHandler> handler;

    ~Eventos() override { std::filesystem::current_path(cwd_before); }

    struct Reporter final : os::ServiceStatusReporter {
        Eventos& t;
        explicit Reporter(Eventos& e) : t(e) {}
        Result<> report(const os::ServiceStatus& s) override {
            if (t.failing_report == s.state) {
                return fail("O identificador é inválido (os error 6)");
            }
            return {};
        }
    };

    DependenciasServico deps() {
        DependenciasServico d;
        d.register_handler =
            [this](os::ControlHandler h) -> Result<std::unique_ptr<os::ServiceStatusReporter>> {
            if (register_error) {
                return fail(*register_error);
            }
            handler.set_value(std::move(h));
            return std::make_unique<Reporter>(*this);
        };
        d.restrict_folder = [] { return Result<>(); };
        d.agent = [this](std::stop_token st) -> Result<> {
            if (agent_error) {
                return fail(*agent_error);
            }
            // The stop is noted under the waiter's own mutex, so its wake-up cannot be lost.
            std::mutex m;
            std::condition_variable cv;
            bool stopped = false;
            std::stop_callback on_stop(st, [&] {
                std::lock_guard l(m);
                stopped = true;
                cv.notify_all();
            });
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; });
            return {};
        };
        d.event = [this](os::EventKind kind, const std::string& text) {
            std::lock_guard lock(mutex);
            const char* k = kind == os::EventKind::Information ? "info"
                            : kind == os::EventKind::Warning   ? "aviso"
                                                               : "erro";
            events.push_back(std::string(k) + " " + text);
        };
        return d;
    }
};

TEST_F(Eventos, StartAndStopByWindows) {
    std::jthread entry([this] { service_entry(deps()); });
    auto h = handler.get_future().get();
    EXPECT_EQ(h(os::kControlStop), os::kNoError);
    entry.join();
    EXPECT_THAT(events, ElementsAre("info serviço iniciado", "info " + kParado));
}

TEST_F(Eventos, AFailingAgentIsAnErrorWithItsCauses) {
    agent_error = Error("config.json inválido", {"linha 1: fim inesperado"});
    service_entry(deps());
    EXPECT_THAT(events,
                ElementsAre("info serviço iniciado",
                            "erro serviço encerrado com erro: config.json inválido: linha 1: fim "
                            "inesperado"));
}

TEST_F(Eventos, AServiceThatCannotStartSaysWhyAndNeverClaimsToHaveStarted) {
    register_error = Error("O serviço não existe (os error 1060)");
    service_entry(deps());
    EXPECT_THAT(events,
                ElementsAre("erro serviço encerrado com erro: O serviço não existe (os error "
                            "1060)"));

    events.clear();
    register_error.reset();
    failing_report = os::ServiceState::Running;
    service_entry(deps());
    EXPECT_THAT(events, ElementsAre("erro serviço encerrado com erro: O identificador é "
                                    "inválido (os error 6)"));
}

// The installer: the source is registered with the data folder's exe once the service is
// created and started (and its handles closed), and a failure there does not fail the installation;
// uninstalling removes it once the service is deleted.
TEST_F(Eventos, InstallRegistersTheSourceAndUninstallRemovesIt) {
    test::GerenciadorFalso scm;
    std::vector<std::string> calls;
    std::string printed;
    Ambiente a;
    a.has_manager = [] { return true; };
    a.query_state = [] { return std::string("não instalado"); };
    a.open_manager = [&](bool create) { return scm.open(create); };
    a.executable = [this] { return Result<std::filesystem::path>(root.root() / "sms-agent.exe"); };
    a.same_file = [](const auto&, const auto&) { return false; };
    a.copy = [](const auto&, const auto&) { return Result<>(); };
    a.run = [](std::string_view, std::span<const std::string>) {
        return Result<os::ProcessResult>(os::ProcessResult{"", 0});
    };
    a.sleep = [](std::chrono::milliseconds) {};
    a.env = [](const char*) { return std::optional<std::string>(); };
    a.print = [&](std::string_view s) { printed += s; };
    a.register_events = [&](const std::filesystem::path& exe) -> Result<> {
        calls.push_back("register " + os::path_to_utf8(exe) + " after " + scm.calls.back());
        return fail("RegCreateKeyExW: Acesso negado (os error 5)");
    };
    a.remove_events = [&]() -> Result<> {
        calls.push_back("remove after " + scm.calls.back());
        return {};
    };

    ASSERT_TRUE(install_service(a));
    EXPECT_THAT(printed, ::testing::HasSubstr("instalado em"));
    scm.states = {os::ServiceState::Stopped};
    ASSERT_TRUE(uninstall_service(a));
    EXPECT_THAT(calls, ElementsAre("register " + os::path_to_utf8(config::installed_exe_path()) +
                                       " after close manager",
                                   "remove after close service"));
    // The handles are closed only after the start and after the deletion.
    EXPECT_THAT(scm.calls, ::testing::Contains("delete"));

    // Nothing installed: nothing removed either.
    calls.clear();
    scm.open_service_error = Error("O serviço especificado não existe (os error 1060)");
    EXPECT_FALSE(uninstall_service(a));
    EXPECT_THAT(calls, IsEmpty());
}

} // namespace
} // namespace sms::servico
