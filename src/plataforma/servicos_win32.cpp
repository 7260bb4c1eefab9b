#include "plataforma/processo.hpp"
#include "plataforma/servicos.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <mutex>
#include <optional>
#include <system_error>

namespace sms::os {

namespace {

class ScHandle {
public:
    ScHandle() = default;
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ScHandle(ScHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    ScHandle& operator=(ScHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() { reset(); }

    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    void reset() {
        if (h_ != nullptr) {
            CloseServiceHandle(h_);
            h_ = nullptr;
        }
    }
    SC_HANDLE h_ = nullptr;
};

std::optional<ServiceState> state_of(DWORD s) {
    switch (s) {
    case SERVICE_STOPPED:
        return ServiceState::Stopped;
    case SERVICE_START_PENDING:
        return ServiceState::StartPending;
    case SERVICE_STOP_PENDING:
        return ServiceState::StopPending;
    case SERVICE_RUNNING:
        return ServiceState::Running;
    case SERVICE_CONTINUE_PENDING:
        return ServiceState::ContinuePending;
    case SERVICE_PAUSE_PENDING:
        return ServiceState::PausePending;
    case SERVICE_PAUSED:
        return ServiceState::Paused;
    default:
        return std::nullopt;
    }
}

DWORD win32_state(ServiceState s) {
    switch (s) {
    case ServiceState::Stopped:
        return SERVICE_STOPPED;
    case ServiceState::StartPending:
        return SERVICE_START_PENDING;
    case ServiceState::StopPending:
        return SERVICE_STOP_PENDING;
    case ServiceState::Running:
        return SERVICE_RUNNING;
    case ServiceState::ContinuePending:
        return SERVICE_CONTINUE_PENDING;
    case ServiceState::PausePending:
        return SERVICE_PAUSE_PENDING;
    case ServiceState::Paused:
        return SERVICE_PAUSED;
    }
    return SERVICE_STOPPED;
}

Result<ServiceState> query_state(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed)) {
        return fail(last_error());
    }
    auto s = state_of(status.dwCurrentState);
    if (!s) {
        return fail("estado de serviço desconhecido: " + std::to_string(status.dwCurrentState));
    }
    return *s;
}

// The whole path quoted: an unquoted path with blanks would let Windows try its prefixes as
// programs.
std::wstring command_line(const ServiceDefinition& def) {
    std::wstring command = L"\"" + def.executable.wstring() + L"\"";
    for (const auto& a : def.arguments) {
        command += L" " + widen(quote_windows_argument(a));
    }
    return command;
}

class WinService final : public Service {
public:
    explicit WinService(ScHandle h) : h_(std::move(h)) {}

    Result<ServiceState> state() override { return query_state(h_.get()); }

    Result<> set_description(std::string_view text) override {
        std::wstring wide = widen(text);
        SERVICE_DESCRIPTIONW d{wide.data()};
        if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &d)) {
            return fail(last_error());
        }
        return {};
    }

    Result<> set_failure_actions(const FailureActions& actions) override {
        std::vector<SC_ACTION> list;
        for (auto delay : actions.restart_after) {
            list.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
        }
        SERVICE_FAILURE_ACTIONSW fa{};
        fa.dwResetPeriod = static_cast<DWORD>(actions.reset_after.count());
        fa.lpRebootMsg = nullptr;
        fa.lpCommand = nullptr;
        fa.cActions = static_cast<DWORD>(list.size());
        fa.lpsaActions = list.data();
        if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) {
            return fail(last_error());
        }
        if (actions.on_error_exit) {
            SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
            // A manager without this setting (Wine's) answers ERROR_INVALID_LEVEL: the
            // restarts after a crash are still configured.
            if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) &&
                GetLastError() != ERROR_INVALID_LEVEL) {
                return fail(last_error());
            }
        }
        return {};
    }

    Result<> reconfigure(const ServiceDefinition& def) override {
        const std::wstring command = command_line(def);
        const std::wstring display = widen(def.display_name);
        // Empty group and dependency list mean "none" (null would keep the old ones); the local
        // system account takes an empty password.
        if (!ChangeServiceConfigW(h_.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), L"", nullptr, L"",
                                  L"LocalSystem", L"", display.c_str())) {
            return fail(last_error());
        }
        return {};
    }

    Result<> start() override {
        if (!StartServiceW(h_.get(), 0, nullptr)) {
            return fail(last_error());
        }
        return {};
    }

    Result<> send_stop() override {
        SERVICE_STATUS status{};
        if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &status)) {
            return fail(last_error());
        }
        return {};
    }

    Result<> remove() override {
        if (!DeleteService(h_.get())) {
            return fail(last_error());
        }
        return {};
    }

private:
    ScHandle h_;
};

class WinManager final : public ServiceManager {
public:
    explicit WinManager(ScHandle h) : h_(std::move(h)) {}

    Result<std::unique_ptr<Service>> create_service(const ServiceDefinition& def) override {
        const std::wstring command = command_line(def);
        std::wstring display = widen(def.display_name);
        ScHandle h{CreateServiceW(h_.get(), def.name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr)};
        if (!h) {
            return fail(last_error());
        }
        return std::make_unique<WinService>(std::move(h));
    }

    Result<std::unique_ptr<Service>> open_for_removal(const std::wstring& name) override {
        ScHandle h{
            OpenServiceW(h_.get(), name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS)};
        if (!h) {
            return fail(last_error());
        }
        return std::make_unique<WinService>(std::move(h));
    }

    Result<std::unique_ptr<Service>> open_for_update(const std::wstring& name) override {
        // SERVICE_START also because restart failure actions need it.
        ScHandle h{OpenServiceW(h_.get(), name.c_str(),
                                SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP |
                                    SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
        if (!h) {
            return fail(last_error());
        }
        return std::make_unique<WinService>(std::move(h));
    }

private:
    ScHandle h_;
};

// ---- dispatcher side ----

class WinReporter final : public ServiceStatusReporter {
public:
    explicit WinReporter(SERVICE_STATUS_HANDLE h) : h_(h) {}
    // The status handle is not closed: the manager owns it.
    Result<> report(const ServiceStatus& s) override {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = win32_state(s.state);
        status.dwControlsAccepted =
            s.accepts_stop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        status.dwWin32ExitCode = s.exit_code;
        status.dwServiceSpecificExitCode =
            s.exit_code == ERROR_SERVICE_SPECIFIC_ERROR ? s.specific_exit_code : 0;
        status.dwCheckPoint = s.check_point;
        status.dwWaitHint = s.wait_hint_ms;
        if (!SetServiceStatus(h_, &status)) {
            return fail(last_error());
        }
        return {};
    }

private:
    SERVICE_STATUS_HANDLE h_;
};

DWORD WINAPI control_thunk(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* handler = static_cast<ControlHandler*>(context);
    return (*handler)(control);
}

// The dispatcher's entry gets no context of ours: one service per process, held here.
std::mutex g_entry_mutex;
std::function<void()> g_entry;

void WINAPI service_main_thunk(DWORD, LPWSTR*) {
    std::function<void()> entry;
    {
        std::lock_guard lock(g_entry_mutex);
        entry = g_entry;
    }
    if (entry) {
        entry();
    }
}

} // namespace

std::string query_service_state(const std::wstring& service_name) {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager) {
        return "não instalado";
    }
    ScHandle service{OpenServiceW(manager.get(), service_name.c_str(), SERVICE_QUERY_STATUS)};
    if (!service) {
        return "não instalado";
    }
    auto state = query_state(service.get());
    if (!state) {
        return "não instalado";
    }
    return service_state_text(*state);
}

struct ServiceStateQuery::Impl {
    std::wstring name;
    ScHandle manager;

    std::optional<std::string> ask() {
        if (!manager) {
            manager = ScHandle{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
            if (!manager) {
                return "não instalado";
            }
        }
        ScHandle service{OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS)};
        if (!service) {
            if (GetLastError() == ERROR_INVALID_HANDLE) {
                return std::nullopt; // the manager's handle went bad: a new one next time
            }
            return "não instalado";
        }
        auto state = query_state(service.get());
        return state ? service_state_text(*state) : "não instalado";
    }
};

ServiceStateQuery::ServiceStateQuery(std::wstring service_name)
    : impl_(std::make_unique<Impl>(Impl{std::move(service_name), {}})) {}

ServiceStateQuery::~ServiceStateQuery() = default;

std::string ServiceStateQuery::state() {
    if (auto s = impl_->ask()) {
        return *s;
    }
    impl_->manager = ScHandle{};
    return impl_->ask().value_or("não instalado");
}

bool has_service_manager() {
    static_assert(kServiceSpecificError == ERROR_SERVICE_SPECIFIC_ERROR);
    return true;
}

Result<std::unique_ptr<ServiceManager>> open_service_manager(bool create) {
    DWORD access = SC_MANAGER_CONNECT | (create ? SC_MANAGER_CREATE_SERVICE : 0);
    ScHandle h{OpenSCManagerW(nullptr, nullptr, access)};
    if (!h) {
        return fail(last_error());
    }
    return std::make_unique<WinManager>(std::move(h));
}

Result<std::filesystem::path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return fail(last_error());
        }
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2); // truncated: try a larger buffer
    }
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

Result<> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0)) {
        return fail(last_error());
    }
    return {};
}

Result<std::unique_ptr<ServiceStatusReporter>> register_control_handler(const std::wstring& name,
                                                                        ControlHandler handler) {
    // Kept until the process ends: the manager may call the handler until then.
    auto* context = new ControlHandler(std::move(handler));
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(name.c_str(), control_thunk, context);
    if (h == nullptr) {
        Error e = last_error();
        delete context;
        return fail(std::move(e));
    }
    return std::make_unique<WinReporter>(h);
}

Result<> run_service_dispatcher(const std::wstring& name, std::function<void()> entry) {
    {
        std::lock_guard lock(g_entry_mutex);
        g_entry = std::move(entry);
    }
    std::wstring wname = name;
    SERVICE_TABLE_ENTRYW table[] = {{wname.data(), service_main_thunk}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        return fail(last_error());
    }
    return {};
}

} // namespace sms::os
