#include "plataforma/servicos.hpp"

#include <windows.h>

namespace sms::os {

namespace {
struct ScHandle {
    SC_HANDLE h = nullptr;
    ~ScHandle() {
        if (h != nullptr) {
            CloseServiceHandle(h);
        }
    }
};
} // namespace

std::string query_service_state(const std::wstring& service_name) {
    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (manager.h == nullptr) {
        return "não instalado";
    }
    ScHandle service{OpenServiceW(manager.h, service_name.c_str(), SERVICE_QUERY_STATUS)};
    if (service.h == nullptr) {
        return "não instalado";
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed)) {
        return "não instalado";
    }
    switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
        return "rodando";
    case SERVICE_STOPPED:
        return "parado";
    case SERVICE_START_PENDING:
        return "StartPending";
    case SERVICE_STOP_PENDING:
        return "StopPending";
    case SERVICE_CONTINUE_PENDING:
        return "ContinuePending";
    case SERVICE_PAUSE_PENDING:
        return "PausePending";
    case SERVICE_PAUSED:
        return "Paused";
    default:
        return "estado " + std::to_string(status.dwCurrentState);
    }
}

} // namespace sms::os
