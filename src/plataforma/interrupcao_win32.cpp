#include "plataforma/interrupcao.hpp"

#include <windows.h>

#include <mutex>
#include <optional>

namespace sms::os {

namespace {
std::mutex g_mutex;
std::optional<std::stop_source> g_fonte;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    std::lock_guard lock(g_mutex);
    if (g_fonte && !g_fonte->stop_requested()) {
        g_fonte->request_stop();
        return TRUE;
    }
    return FALSE; // second interrupt: default handling ends the process
}
} // namespace

void stop_on_interrupt(std::stop_source fonte) {
    {
        std::lock_guard lock(g_mutex);
        g_fonte = std::move(fonte);
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

} // namespace sms::os
