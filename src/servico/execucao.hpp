#pragma once
// The service process: the dispatcher's entry, the control handler and the one-shot stop
// signal between them.

#include "plataforma/erro.hpp"
#include "plataforma/eventos.hpp"
#include "plataforma/servicos.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace sms::servico {

// Fired once, by the first STOP or SHUTDOWN; the sending side is taken out under the lock.
class StopSignal {
public:
    StopSignal();
    // True for the call that fired it; later calls find the sender gone and do nothing.
    bool fire();
    std::stop_token token() const { return token_; }

private:
    std::mutex mutex_;
    std::optional<std::stop_source> sender_;
    std::stop_token token_;
};

// NO_ERROR for STOP, SHUTDOWN (both fire the signal) and INTERROGATE; 120 for the rest.
std::uint32_t handle_control(StopSignal& stop, std::uint32_t control);

struct DependenciasServico {
    std::function<Result<std::unique_ptr<os::ServiceStatusReporter>>(os::ControlHandler)>
        register_handler;                      // empty: the real registration for SmsOlvanAgent
    std::function<Result<>()> restrict_folder; // empty: restrict_data_folder
    std::function<Result<>(std::stop_token)> agent; // empty: agente::run_agent
    // empty: the Application event log, source SmsOlvanAgent
    std::function<void(os::EventKind, const std::string&)> event;
    // While the agent shuts down, STOP_PENDING is reported again this often with the next check
    // point; after stop_limit the entry gives up on it and reports STOPPED anyway (the process
    // ends with the dispatcher, taking the stuck thread with it).
    std::chrono::milliseconds pending_interval{1000};
    std::chrono::milliseconds stop_limit{20000};
};

// The service entry: RUNNING, restrict the data folder, run the agent until the stop signal
// or its own end, STOP_PENDING (check point 1, 2, ... every pending_interval) while the run shuts
// down, log, STOPPED with exit code 0 (clean) or ERROR_SERVICE_SPECIFIC_ERROR with the specific
// code 1 (the agent failed). The process's working directory becomes the data folder. The start,
// the stop and a fatal error also go to the Windows event log.
void service_entry(const DependenciasServico& deps = {});

// The `servico` command after logging: hands this thread to the dispatcher. Started by hand,
// fails with "este modo é iniciado pelo Windows; use `sms-agent executar` no terminal" (on
// Linux: "pelo systemd").
Result<> run_service_dispatcher();

} // namespace sms::servico
