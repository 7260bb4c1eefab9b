#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <string>

namespace sms::os {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* buf = nullptr;
    DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (len > 0 && buf != nullptr) {
        text = narrow(std::wstring_view(buf, len));
        LocalFree(buf);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    } else {
        text = "erro do sistema";
    }
    return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() {
    return error_text(GetLastError());
}

Error os_error(unsigned long code) {
    Error e(error_text(code));
    e.codigo_so = code;
    return e;
}

Error last_error() {
    return os_error(GetLastError());
}

std::optional<std::string> get_env(const char* name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        return std::nullopt;
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

void set_env(const char* name, const std::optional<std::string>& value) {
    // Both the CRT's copy and the process environment (GetEnvironmentVariableW reads the latter).
    std::wstring wname = widen(name);
    std::wstring wvalue = value ? widen(*value) : std::wstring();
    _wputenv_s(wname.c_str(), wvalue.c_str());
    SetEnvironmentVariableW(wname.c_str(), value ? wvalue.c_str() : nullptr);
}

std::optional<std::string> raw_command_line() {
    return narrow(GetCommandLineW());
}

namespace {

bool usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void reopen_console_handles() {
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!usable(STD_OUTPUT_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, out);
    }
    if (!usable(STD_ERROR_HANDLE)) {
        SetStdHandle(STD_ERROR_HANDLE, out);
    }
}

// A pipe's reader (PowerShell's `| Out-Host`, cmd's filters) decodes it with the console's
// code page; attaching only tells which page that is. The standard handles stay the pipe.
void keep_handles_and_learn_console() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) != FILE_TYPE_PIPE || GetConsoleOutputCP() != 0) {
        return;
    }
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        SetStdHandle(STD_INPUT_HANDLE, in);
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
    }
}

} // namespace

void attach_parent_console() {
    // Handles inherited from a pipe or file (e.g. `| Out-Host`, `| cat`) already work; only
    // missing ones are taken from the parent's console.
    if (usable(STD_OUTPUT_HANDLE) && usable(STD_ERROR_HANDLE)) {
        keep_handles_and_learn_console();
        return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopen_console_handles();
    }
}

} // namespace sms::os
