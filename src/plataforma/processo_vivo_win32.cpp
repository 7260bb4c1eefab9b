#include "plataforma/processo_vivo.hpp"

#include "plataforma/handle_win32.hpp"

#include <windows.h>

namespace sms::os {

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

bool process_running(std::uint32_t pid) {
    if (pid == 0) {
        return false;
    }
    HandleWin32 h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!h.valid()) {
        // A service's process refuses a standard user, but it is there.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // An ended process stays openable while someone still holds a handle to it.
    return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

} // namespace sms::os
