#pragma once
// The Windows service manager: querying, creating and removing a service, and the dispatcher
// side of a service process. On Linux the service is a systemd unit (systemd.hpp): the state
// query and the service process's side (stop signals, readiness) go to systemd, and the
// operations that need the Windows manager fail with kNoServiceManager as their message.

#include "plataforma/erro.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sms::os {

inline constexpr const char* kNoServiceManager = "não há gerenciador de serviços do Windows aqui";

// "rodando", "parado", "não instalado" (manager or service cannot be opened, or its status
// cannot be queried), or the state's name ("StartPending", "StopPending", "ContinuePending",
// "PausePending", "Paused"). Linux: the unit sms-olvan-agent.service through systemctl.
std::string query_service_state(const std::wstring& service_name);

// False on the POSIX stand-in, where nothing can be installed.
bool has_service_manager();

enum class ServiceState {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused
};

// The text query_service_state gives for a state.
std::string service_state_text(ServiceState state);

// What CreateServiceW gets. The rest is fixed for the one kind of service we install: own
// process, started with Windows, normal error control, the local system account, no
// dependencies.
struct ServiceDefinition {
    std::wstring name;
    std::string display_name;
    std::filesystem::path executable;
    std::vector<std::string> arguments; // after the executable, quoted by the Windows rules
};

// SERVICE_CONFIG_FAILURE_ACTIONS: one restart per entry, no reboot message, no command.
struct FailureActions {
    std::vector<std::chrono::milliseconds> restart_after;
    std::chrono::seconds reset_after{0};
    // SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: also when the service reports STOPPED with a
    // non-zero exit code (without it Windows acts only when the process dies).
    bool on_error_exit = false;
};

// An open service handle, closed with the object. Errors carry the OS's text.
class Service {
public:
    virtual ~Service() = default;
    virtual Result<ServiceState> state() = 0;
    virtual Result<> set_description(std::string_view text) = 0;
    virtual Result<> set_failure_actions(const FailureActions& actions) = 0;
    // ChangeServiceConfigW: the whole definition (type, start, error control, command line,
    // no group, no dependencies, the local system account, display name) over the old one.
    virtual Result<> reconfigure(const ServiceDefinition& def) = 0;
    virtual Result<> start() = 0;
    virtual Result<> send_stop() = 0; // SERVICE_CONTROL_STOP
    virtual Result<> remove() = 0;    // DeleteService
};

// An open handle on the service manager, closed with the object.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    virtual Result<std::unique_ptr<Service>> create_service(const ServiceDefinition& def) = 0;
    // Rights DELETE, SERVICE_STOP and SERVICE_QUERY_STATUS: what removing it takes.
    virtual Result<std::unique_ptr<Service>> open_for_removal(const std::wstring& name) = 0;
    // Rights to change, start, stop and query it: what installing over it takes.
    virtual Result<std::unique_ptr<Service>> open_for_update(const std::wstring& name) = 0;
};

// query_service_state for a caller that asks often (the window): one manager handle kept
// between calls and opened again after it fails; the service's own handle is opened for each
// call and closed at once, so it never keeps a deleted service marked for deletion. Not shared
// between threads.
class ServiceStateQuery {
public:
    explicit ServiceStateQuery(std::wstring service_name);
    ~ServiceStateQuery();
    ServiceStateQuery(const ServiceStateQuery&) = delete;
    ServiceStateQuery& operator=(const ServiceStateQuery&) = delete;
    std::string state();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// SC_MANAGER_CONNECT, plus SC_MANAGER_CREATE_SERVICE when `create`. The error is the OS's.
Result<std::unique_ptr<ServiceManager>> open_service_manager(bool create);

// The running executable's full path.
Result<std::filesystem::path> executable_path();
// True when both name one existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// Copies `from` over `to` (CopyFileExW, replacing it). The error is the OS's.
Result<> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// POSIX stand-in for a data folder's access list: mode 0700. On Windows icacls does it and
// this is never called (it fails).
Result<> make_folder_private(const std::filesystem::path& dir);

// ---- Inside a service process ----

// Win32 control codes and answers, as the handler sees and returns them.
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kCallNotImplemented = 120;
// ERROR_SERVICE_SPECIFIC_ERROR: the exit code is in specific_exit_code.
inline constexpr std::uint32_t kServiceSpecificError = 1066;

struct ServiceStatus {
    ServiceState state = ServiceState::Running;
    bool accepts_stop = false;            // SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
    std::uint32_t exit_code = 0;          // as a Win32 exit code
    std::uint32_t specific_exit_code = 0; // read when exit_code is kServiceSpecificError
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint_ms = 0;
};

// The handle RegisterServiceCtrlHandlerExW gave; reports go through SetServiceStatus as an
// own-process service.
class ServiceStatusReporter {
public:
    virtual ~ServiceStatusReporter() = default;
    virtual Result<> report(const ServiceStatus& status) = 0;
};

using ControlHandler = std::function<std::uint32_t(std::uint32_t control)>;

// Registers `handler` for the service `name`; it runs on the dispatcher's thread and stays
// registered until the process ends. Linux: SIGTERM and SIGINT arrive as STOP, and the reports
// go to systemd's notify socket (READY=1, STOPPING=1).
Result<std::unique_ptr<ServiceStatusReporter>> register_control_handler(const std::wstring& name,
                                                                        ControlHandler handler);

// StartServiceCtrlDispatcherW with a one-entry table; `entry` runs on a thread of the
// dispatcher's (its start arguments are dropped). Returns once the service has stopped; the
// error is the dispatcher's (1063 when not started by the service manager). Linux: runs
// `entry` on this thread when systemd started the process ($NOTIFY_SOCKET), else fails.
Result<> run_service_dispatcher(const std::wstring& name, std::function<void()> entry);

} // namespace sms::os
