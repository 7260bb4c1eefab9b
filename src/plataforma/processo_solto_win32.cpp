#include "plataforma/arquivos.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processo_solto.hpp"
#include "plataforma/programas.hpp"
#include "plataforma/shell_usuario_win32.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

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
    const std::wstring application = widen(command.program);
    if (!std::filesystem::path(application).is_absolute()) {
        // A bare name would be searched for in our own folder and the working folder first.
        return fail("programa sem caminho completo: " + command.program);
    }
    std::wstring line = widen(windows_command_line(command.program, command.args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    DWORD flags = command.no_window ? CREATE_NO_WINDOW : 0;
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &si, &pi)) {
        return fail(last_error());
    }
    // Not waited for: both handles go at once.
    Handle process{pi.hProcess}, thread{pi.hThread};
    return {};
}

CommandLine show_in_file_manager(const std::filesystem::path& file) {
    return {system_program(Programa::Explorer), {"/select," + path_to_utf8(file)}, false};
}

namespace {

Result<> open_address_here(std::string_view address) {
    // The shell's own URL handling may use COM on this thread; it is synchronous here
    // (SEE_MASK_NOASYNC) so COM can be released right after.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring target = widen(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool ok = ShellExecuteExW(&info) != FALSE;
    const DWORD err = GetLastError();
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    if (!ok) {
        return fail(error_text(err));
    }
    return {};
}

} // namespace

Result<> open_address(std::string_view address) {
    // Through the logged-on user's desktop first: from an elevated window, this process's own
    // ShellExecuteExW would start the browser elevated too.
    auto chain = real_user_shell();
    return open_address_with(*chain, open_address_here, address);
}

} // namespace sms::os
