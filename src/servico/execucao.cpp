#include "servico/execucao.hpp"

#include "config/pasta_dados.hpp"
#include "main/agente.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/registro.hpp"
#include "servico/instalacao.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace sms::servico {

namespace {

constexpr std::uint32_t kWaitHintMs = 5000;

std::string joined(const Error& e) {
    std::string text = e.message;
    for (const auto& c : e.causes) {
        text += ": " + c;
    }
    return text;
}

void ended_with_error(const Error& e) {
    log::servico().error("serviço encerrado com erro: {}", joined(e));
}

// Services start in System32; relative paths of any library must land in our own folder.
void enter_data_folder() {
    const auto dir = config::data_dir();
    if (auto made = config::secure_data_dir(); !made) {
        log::servico().warn("não foi possível criar a pasta do agente {}: {}",
                            os::path_to_utf8(dir), joined(made.error()));
        return;
    }
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    if (ec) {
        log::servico().warn("não foi possível entrar na pasta do agente {}: {}",
                            os::path_to_utf8(dir), ec.message());
    }
}

} // namespace

StopSignal::StopSignal() : sender_(std::in_place) {
    token_ = sender_->get_token();
}

bool StopSignal::fire() {
    std::optional<std::stop_source> sender;
    {
        std::lock_guard lock(mutex_);
        sender.swap(sender_);
    }
    if (!sender) {
        return false;
    }
    sender->request_stop();
    return true;
}

std::uint32_t handle_control(StopSignal& stop, std::uint32_t control) {
    switch (control) {
    case os::kControlStop:
    case os::kControlShutdown:
        stop.fire();
        return os::kNoError;
    case os::kControlInterrogate:
        return os::kNoError;
    default:
        return os::kCallNotImplemented;
    }
}

void service_entry(const DependenciasServico& deps) {
    // Shared with the handler, which the manager may call until the process ends.
    auto stop = std::make_shared<StopSignal>();
    os::ControlHandler handler = [stop](std::uint32_t c) { return handle_control(*stop, c); };
    auto reporter = deps.register_handler
                        ? deps.register_handler(std::move(handler))
                        : os::register_control_handler(kServiceName, std::move(handler));
    if (!reporter) {
        ended_with_error(reporter.error());
        return;
    }
    auto& report = **reporter;
    if (auto r = report.report({os::ServiceState::Running, true, 0, 0, kWaitHintMs}); !r) {
        ended_with_error(r.error());
        return;
    }

    enter_data_folder();
    auto restricted = deps.restrict_folder ? deps.restrict_folder() : restrict_data_folder();
    if (!restricted) {
        log::servico().warn("não foi possível restringir o acesso à pasta do agente: {}",
                            joined(restricted.error()));
    }

    std::mutex mutex;
    std::condition_variable_any changed;
    bool agent_done = false;
    Result<> agent_outcome;
    const auto agent = deps.agent ? deps.agent : agente::run_agent;

    std::jthread runtime;
    try {
        runtime = std::jthread([&](std::stop_token st) {
            auto r = agent(st);
            std::lock_guard lock(mutex);
            agent_outcome = std::move(r);
            agent_done = true;
            changed.notify_all();
        });
    } catch (const std::system_error& e) {
        ended_with_error(Error("runtime", {e.what()}));
        // Otherwise the manager would show a running service that does nothing; exit code 1
        // lets the failure actions start it again.
        (void)report.report({os::ServiceState::Stopped, false, 1, 0, 0});
        return;
    }

    bool stopped_by_windows = false;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, stop->token(), [&] { return agent_done; });
        stopped_by_windows = !agent_done;
    }

    if (auto r = report.report({os::ServiceState::StopPending, false, 0, 0, kWaitHintMs}); !r) {
        ended_with_error(r.error());
        return; // the runtime is still shut down as it goes out of scope
    }
    runtime.request_stop();
    runtime.join();

    Result<> outcome;
    if (!stopped_by_windows) {
        std::lock_guard lock(mutex);
        outcome = agent_outcome;
    }
    if (outcome) {
        log::servico().info("serviço parado pelo Windows");
    } else {
        log::servico().error("{}", joined(outcome.error()));
    }
    log::flush_all();
    const std::uint32_t exit_code = outcome ? 0 : 1;
    if (auto r = report.report({os::ServiceState::Stopped, false, exit_code, 0, 0}); !r) {
        ended_with_error(r.error());
    }
}

Result<> run_service_dispatcher() {
    auto r = os::run_service_dispatcher(kServiceName, [] { service_entry(); });
    if (!r) {
        return fail(Error("este modo é iniciado pelo Windows; use `sms-agent executar` no terminal",
                          {r.error().message}));
    }
    return {};
}

} // namespace sms::servico
