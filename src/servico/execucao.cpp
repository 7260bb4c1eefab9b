#include "servico/execucao.hpp"

#include "config/pasta_dados.hpp"
#include "main/agente.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/registro.hpp"
#include "plataforma/textos_sistema.hpp"
#include "servico/instalacao.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

namespace sms::servico {

namespace {

constexpr std::uint32_t kWaitHintMs = 5000;
// The service-specific exit code of a failed run.
constexpr std::uint32_t kFailureCode = 1;

// What the service entry and the runtime's thread share.
struct Corrida {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
    Result<> outcome;
};

std::string joined(const Error& e) {
    std::string text = e.message;
    for (const auto& c : e.causes) {
        text += ": " + c;
    }
    return text;
}

// The event log is for the administrator; failing to write there never stops the service.
void report_event(const DependenciasServico& deps, os::EventKind kind, const std::string& text) {
    if (deps.event) {
        deps.event(kind, text);
    } else {
        (void)os::report_event(kServiceNameUtf8, kind, text);
    }
}

void ended_with_error(const DependenciasServico& deps, const Error& e) {
    log::servico().error("serviço encerrado com erro: {}", joined(e));
    report_event(deps, os::EventKind::Error, "serviço encerrado com erro: " + joined(e));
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
        ended_with_error(deps, reporter.error());
        return;
    }
    auto& report = **reporter;
    if (auto r = report.report({os::ServiceState::Running, true, 0, 0, 0, kWaitHintMs}); !r) {
        ended_with_error(deps, r.error());
        return;
    }
    report_event(deps, os::EventKind::Information, "serviço iniciado");

    enter_data_folder();
    auto restricted = deps.restrict_folder ? deps.restrict_folder() : restrict_data_folder();
    if (!restricted) {
        log::servico().warn("não foi possível restringir o acesso à pasta do agente: {}",
                            joined(restricted.error()));
    }

    // Shared with the runtime's thread, which is left behind if it never ends.
    auto run = std::make_shared<Corrida>();
    const auto agent = deps.agent ? deps.agent : [](std::stop_token st) {
        return agente::run_agent(std::move(st), config::ModoAgente::Servico);
    };

    std::jthread runtime;
    try {
        runtime = std::jthread([run, agent](std::stop_token st) {
            auto r = agent(st);
            std::lock_guard lock(run->mutex);
            run->outcome = std::move(r);
            run->done = true;
            run->changed.notify_all();
        });
    } catch (const std::system_error& e) {
        ended_with_error(deps, Error("runtime", {e.what()}));
        // Otherwise the manager would show a running service that does nothing; a failure
        // lets the failure actions start it again.
        (void)report.report(
            {os::ServiceState::Stopped, false, os::kServiceSpecificError, kFailureCode, 0, 0});
        return;
    }

    bool stopped_by_windows = false;
    {
        std::unique_lock lock(run->mutex);
        // Bounded waits: a wake-up lost by the platform's condition variable (seen under Wine)
        // must not keep the service from seeing its stop.
        while (!run->done && !stop->token().stop_requested()) {
            run->changed.wait_for(lock, stop->token(), std::chrono::seconds(1),
                                  [&] { return run->done; });
        }
        stopped_by_windows = !run->done;
    }

    // Until STOPPED, a fresh STOP_PENDING at least every pending_interval: the manager (and
    // whoever waits on it) sees the stop progress instead of a hint that ran out.
    std::uint32_t check_point = 1;
    const auto first_pending =
        report.report({os::ServiceState::StopPending, false, 0, 0, check_point, kWaitHintMs});
    const bool reporting = static_cast<bool>(first_pending);
    if (!reporting) {
        ended_with_error(deps, first_pending.error()); // the run is still shut down, unreported
    }
    runtime.request_stop();
    const auto give_up_at = std::chrono::steady_clock::now() + deps.stop_limit;
    bool finished = false;
    for (;;) {
        {
            std::unique_lock lock(run->mutex);
            const auto wait = std::min<std::chrono::steady_clock::duration>(
                deps.pending_interval, give_up_at - std::chrono::steady_clock::now());
            finished = run->changed.wait_for(lock, std::max(wait, decltype(wait){0}),
                                             [&] { return run->done; });
        }
        if (finished || std::chrono::steady_clock::now() >= give_up_at) {
            break;
        }
        if (reporting) {
            ++check_point;
            (void)report.report(
                {os::ServiceState::StopPending, false, 0, 0, check_point, kWaitHintMs});
        }
    }
    if (!finished) {
        log::servico().error(
            "o agente não parou em {} s: o serviço para assim mesmo",
            std::chrono::duration_cast<std::chrono::seconds>(deps.stop_limit).count());
        log::flush_all();
        runtime.detach();
        if (reporting) {
            (void)report.report({os::ServiceState::Stopped, false, 0, 0, 0, 0});
        }
        return;
    }
    runtime.join();
    if (!reporting) {
        return;
    }

    Result<> outcome;
    if (!stopped_by_windows) {
        std::lock_guard lock(run->mutex);
        outcome = run->outcome;
    }
    if (outcome) {
        const std::string parado =
            "serviço parado pelo " + std::string(os::host_texts().service_manager);
        log::servico().info("{}", parado);
        report_event(deps, os::EventKind::Information, parado);
    } else {
        log::servico().error("{}", joined(outcome.error()));
        report_event(deps, os::EventKind::Error,
                     "serviço encerrado com erro: " + joined(outcome.error()));
    }
    log::flush_all();
    // A bare 1 would be ERROR_INVALID_FUNCTION ("Incorrect function") in the event log.
    const os::ServiceStatus end =
        outcome
            ? os::ServiceStatus{os::ServiceState::Stopped, false, 0, 0, 0, 0}
            : os::ServiceStatus{
                  os::ServiceState::Stopped, false, os::kServiceSpecificError, kFailureCode, 0, 0};
    if (auto r = report.report(end); !r) {
        ended_with_error(deps, r.error());
    }
}

Result<> run_service_dispatcher() {
    auto r = os::run_service_dispatcher(kServiceName, [] { service_entry(); });
    if (!r) {
        return fail(Error("este modo é iniciado pelo " +
                              std::string(os::host_texts().service_manager) +
                              "; use `sms-agent executar` no terminal",
                          {r.error().message}));
    }
    return {};
}

} // namespace sms::servico
