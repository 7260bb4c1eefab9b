#include "config/pasta_dados.hpp"
#include "servico/execucao.hpp"
#include "support/captura_log.hpp"
#include "support/temp_dir.hpp"

#include "plataforma/textos_sistema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace sms::servico {
namespace {

// The service's stop as its manager is named on this host ("Windows", "systemd").
const std::string kParado = "serviço parado pelo " + std::string(os::host_texts().service_manager);

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = os::ServiceState;

std::string describe(const os::ServiceStatus& s) {
    std::string exit = std::to_string(s.exit_code);
    if (s.specific_exit_code != 0) {
        exit.append("/").append(std::to_string(s.specific_exit_code));
    }
    return os::service_state_text(s.state) + (s.accepts_stop ? " aceita-parar" : " -") +
           " saida=" + exit + " dica=" + std::to_string(s.wait_hint_ms) +
           " ponto=" + std::to_string(s.check_point);
}

// The manager's side of one service run: the registered handler, the reports, and failures
// to inject.
struct Gerente {
    std::mutex mutex;
    std::condition_variable mudou;
    os::ControlHandler handler;
    std::vector<std::string> reports;
    std::optional<Error> register_error;
    std::optional<State> fail_report_of;

    struct Reporter final : os::ServiceStatusReporter {
        Gerente& g;
        explicit Reporter(Gerente& gg) : g(gg) {}
        Result<> report(const os::ServiceStatus& s) override {
            std::lock_guard lock(g.mutex);
            if (g.fail_report_of == s.state) {
                return fail("O identificador é inválido (os error 6)");
            }
            g.reports.push_back(describe(s));
            g.mudou.notify_all();
            return {};
        }
    };

    std::function<Result<std::unique_ptr<os::ServiceStatusReporter>>(os::ControlHandler)>
    register_fn() {
        return [this](os::ControlHandler h) -> Result<std::unique_ptr<os::ServiceStatusReporter>> {
            if (register_error) {
                return std::unexpected(*register_error);
            }
            std::lock_guard lock(mutex);
            handler = std::move(h);
            mudou.notify_all();
            return std::make_unique<Reporter>(*this);
        };
    }

    // Sends a control as the dispatcher would, from its own thread.
    std::uint32_t control(std::uint32_t code) {
        os::ControlHandler h;
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(mudou.wait_for(lock, std::chrono::seconds(10), [&] { return !!handler; }));
            h = handler;
        }
        return std::async(std::launch::async, [&] { return h(code); }).get();
    }

    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return reports;
    }
};

// An agent run that lasts until its stop is requested, or fails when told to.
struct AgenteFalso {
    std::mutex mutex;
    std::condition_variable_any mudou;
    bool started = false;
    bool stopped_by_token = false;
    std::optional<Error> falha; // returned at once when set
    std::filesystem::path cwd;

    std::function<Result<>(std::stop_token)> fn() {
        return [this](std::stop_token st) -> Result<> {
            std::unique_lock lock(mutex);
            started = true;
            cwd = std::filesystem::current_path();
            mudou.notify_all();
            if (falha) {
                return std::unexpected(*falha);
            }
            // Bounded: a test that forgets the stop fails instead of hanging.
            mudou.wait_for(lock, st, std::chrono::seconds(20), [] { return false; });
            stopped_by_token = st.stop_requested();
            return {};
        };
    }

    bool wait_started() {
        std::unique_lock lock(mutex);
        return mudou.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
    }
};

struct Servico : ::testing::Test {
    test::DataRoot root;
    test::CapturaLog log;
    Gerente gerente;
    AgenteFalso agente;
    std::filesystem::path cwd_antes = std::filesystem::current_path();
    std::optional<Error> falha_restricao;
    int restricoes = 0;

    ~Servico() override { std::filesystem::current_path(cwd_antes); }

    DependenciasServico deps() {
        DependenciasServico d;
        d.register_handler = gerente.register_fn();
        d.restrict_folder = [this]() -> Result<> {
            ++restricoes;
            if (falha_restricao) {
                return std::unexpected(*falha_restricao);
            }
            return {};
        };
        d.agent = agente.fn();
        // One STOP_PENDING per stop unless a test asks for more.
        d.pending_interval = std::chrono::hours(1);
        d.stop_limit = std::chrono::hours(1);
        return d;
    }
};

const std::string kRunning = "rodando aceita-parar saida=0 dica=5000 ponto=0";
const std::string kStopPending = "StopPending - saida=0 dica=5000 ponto=1";

TEST_F(Servico, StopFromWindowsEndsTheAgentAndReportsStoppedWithExitCodeZero) {
    std::jthread entry([this] { service_entry(deps()); });
    ASSERT_TRUE(agente.wait_started());
    EXPECT_THAT(gerente.snapshot(), ElementsAre(kRunning));

    EXPECT_EQ(gerente.control(os::kControlStop), os::kNoError);
    entry.join();

    EXPECT_TRUE(agente.stopped_by_token);
    EXPECT_THAT(gerente.snapshot(),
                ElementsAre(kRunning, kStopPending, "parado - saida=0 dica=0 ponto=0"));
    EXPECT_EQ(log.lines_with(kParado), std::vector<std::string>{"info " + kParado});
    EXPECT_EQ(restricoes, 1);
    // Started in System32 by Windows; runs in its own folder.
    EXPECT_EQ(agente.cwd, config::data_dir());
}

TEST_F(Servico, ShutdownIsAStopAndLaterStopsOnlyGetNoError) {
    std::jthread entry([this] { service_entry(deps()); });
    ASSERT_TRUE(agente.wait_started());
    EXPECT_EQ(gerente.control(os::kControlShutdown), os::kNoError);
    EXPECT_EQ(gerente.control(os::kControlStop), os::kNoError);
    entry.join();
    EXPECT_EQ(gerente.control(os::kControlStop), os::kNoError);
    EXPECT_THAT(gerente.snapshot(),
                ElementsAre(kRunning, kStopPending, "parado - saida=0 dica=0 ponto=0"));
    EXPECT_EQ(log.lines_with(kParado).size(), 1u);
}

TEST_F(Servico, ControlsOtherThanStopShutdownAndInterrogateAreNotImplemented) {
    StopSignal stop;
    struct Caso {
        std::uint32_t code;
        std::uint32_t answer;
        bool fires;
    };
    const Caso casos[] = {
        {os::kControlInterrogate, os::kNoError, false},
        {os::kControlPause, os::kCallNotImplemented, false},
        {3 /* continue */, os::kCallNotImplemented, false},
        {6 /* param change */, os::kCallNotImplemented, false},
        {128 /* user defined */, os::kCallNotImplemented, false},
        {os::kControlStop, os::kNoError, true},
        {os::kControlStop, os::kNoError, true},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(handle_control(stop, c.code), c.answer) << c.code;
        EXPECT_EQ(stop.token().stop_requested(), c.fires) << c.code;
    }
}

// A slow shutdown: STOP_PENDING again and again, check points 1, 2, 3... and the same hint,
// until STOPPED. The agent here ends only once it has seen three of them.
TEST_F(Servico, SlowShutdownReportsStopPendingWithIncreasingCheckPointsUntilStopped) {
    auto d = deps();
    d.pending_interval = std::chrono::milliseconds(1);
    d.agent = [this](std::stop_token st) -> Result<> {
        std::unique_lock lock(gerente.mutex);
        gerente.mudou.wait(lock, [&] { return !!gerente.handler; });
        gerente.mudou.wait(lock, [&] {
            return st.stop_requested() &&
                   std::count_if(gerente.reports.begin(), gerente.reports.end(),
                                 [](auto& r) { return r.starts_with("StopPending"); }) >= 3;
        });
        return {};
    };
    // The agent waits on the manager's lock; the handler is there before the entry returns.
    std::jthread entry([&] { service_entry(d); });
    {
        std::unique_lock lock(gerente.mutex);
        ASSERT_TRUE(gerente.mudou.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return !gerente.reports.empty(); }));
    }
    gerente.control(os::kControlStop);
    entry.join();

    auto reports = gerente.snapshot();
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports.front(), kRunning);
    EXPECT_EQ(reports.back(), "parado - saida=0 dica=0 ponto=0");
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i], "StopPending - saida=0 dica=5000 ponto=" + std::to_string(i));
    }
    EXPECT_EQ(log.lines_with(kParado).size(), 1u);
}

// An agent that never ends does not keep the service in STOP_PENDING for ever: after the
// limit the entry reports STOPPED and leaves the thread to the process's end.
TEST_F(Servico, AgentThatDoesNotEndIsGivenUpAfterTheLimitAndTheServiceStops) {
    struct Preso {
        std::mutex mutex;
        std::condition_variable mudou;
        bool soltar = false, saiu = false;
    };
    auto preso = std::make_shared<Preso>();
    auto d = deps();
    d.pending_interval = std::chrono::milliseconds(1);
    d.stop_limit = std::chrono::milliseconds(20);
    d.agent = [preso](std::stop_token) -> Result<> {
        std::unique_lock lock(preso->mutex);
        preso->mudou.wait(lock, [&] { return preso->soltar; }); // deaf to the stop
        preso->saiu = true;
        preso->mudou.notify_all();
        return {};
    };
    std::jthread entry([&] { service_entry(d); });
    {
        std::unique_lock lock(gerente.mutex);
        ASSERT_TRUE(gerente.mudou.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return !gerente.reports.empty(); }));
    }
    gerente.control(os::kControlStop);
    entry.join();

    auto reports = gerente.snapshot();
    EXPECT_EQ(reports.back(), "parado - saida=0 dica=0 ponto=0");
    EXPECT_EQ(reports[1], "StopPending - saida=0 dica=5000 ponto=1");
    EXPECT_EQ(log.lines_with("não parou").size(), 1u);
    EXPECT_THAT(log.lines_with(kParado), IsEmpty());

    std::unique_lock lock(preso->mutex);
    preso->soltar = true;
    preso->mudou.notify_all();
    preso->mudou.wait(lock, [&] { return preso->saiu; });
}

TEST(SinalParada, FiresExactlyOnceUnderConcurrentRequests) {
    StopSignal stop;
    std::atomic<int> fired{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&] { fired += stop.fire() ? 1 : 0; });
        }
    }
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(stop.token().stop_requested());
}

TEST_F(Servico, AgentFailureIsLoggedWithItsCausesAndEndsWithExitCodeOne) {
    agente.falha = Error("config.json inválido", {"linha 1: fim inesperado"});

    service_entry(deps());

    EXPECT_THAT(gerente.snapshot(),
                ElementsAre(kRunning, kStopPending, "parado - saida=1066/1 dica=0 ponto=0"));
    EXPECT_EQ(log.lines_with("config.json"),
              std::vector<std::string>{"error config.json inválido: linha 1: fim inesperado"});
    EXPECT_THAT(log.lines_with(kParado), IsEmpty());
}

TEST_F(Servico, AccessListFailureIsAWarningAndTheAgentStillRuns) {
    falha_restricao = Error("icacls [\"C:\\x\"] falhou: Acesso negado.");
    std::jthread entry([this] { service_entry(deps()); });
    ASSERT_TRUE(agente.wait_started());
    gerente.control(os::kControlStop);
    entry.join();
    EXPECT_EQ(log.lines_with("restringir"),
              std::vector<std::string>{"warning não foi possível restringir o acesso à pasta do "
                                       "agente: icacls [\"C:\\x\"] falhou: Acesso negado."});
    EXPECT_EQ(gerente.snapshot().back(), "parado - saida=0 dica=0 ponto=0");
}

TEST_F(Servico, HandlerThatCannotBeRegisteredEndsTheEntryWithoutReports) {
    gerente.register_error = Error("O serviço não existe (os error 1060)");
    service_entry(deps());
    EXPECT_THAT(gerente.snapshot(), IsEmpty());
    EXPECT_FALSE(agente.started);
    EXPECT_EQ(log.lines_with("encerrado"),
              std::vector<std::string>{
                  "error serviço encerrado com erro: O serviço não existe (os error 1060)"});
}

TEST_F(Servico, RunningThatCannotBeReportedEndsTheEntryBeforeTheAgent) {
    gerente.fail_report_of = State::Running;
    service_entry(deps());
    EXPECT_FALSE(agente.started);
    EXPECT_EQ(restricoes, 0);
    EXPECT_EQ(log.lines_with("encerrado"),
              std::vector<std::string>{
                  "error serviço encerrado com erro: O identificador é inválido (os error 6)"});
}

TEST_F(Servico, StopPendingThatCannotBeReportedStillShutsTheAgentDown) {
    gerente.fail_report_of = State::StopPending;
    std::jthread entry([this] { service_entry(deps()); });
    ASSERT_TRUE(agente.wait_started());
    gerente.control(os::kControlStop);
    entry.join();
    EXPECT_TRUE(agente.stopped_by_token);
    EXPECT_THAT(gerente.snapshot(), ElementsAre(kRunning));
    EXPECT_EQ(log.lines_with("encerrado").size(), 1u);
}

} // namespace
} // namespace sms::servico
