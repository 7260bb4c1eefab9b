#include "plataforma/arquivos.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processo_solto.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

namespace sms::os {

namespace {
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
};
} // namespace

Result<> start_detached(const CommandLine& command) {
    std::wstring line = widen(windows_command_line(command.program, command.args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    DWORD flags = command.no_window ? CREATE_NO_WINDOW : 0;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                        &pi)) {
        return fail(last_error());
    }
    // Not waited for: both handles go at once.
    Handle process{pi.hProcess}, thread{pi.hThread};
    return {};
}

CommandLine show_in_file_manager(const std::filesystem::path& file) {
    return {"explorer", {"/select," + path_to_utf8(file)}, false};
}

CommandLine open_address(std::string_view address) {
    // The empty argument is the window title "start" takes when the next one may be quoted.
    return {"cmd", {"/C", "start", "", std::string(address)}, true};
}

} // namespace sms::os
