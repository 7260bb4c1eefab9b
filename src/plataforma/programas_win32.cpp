#include "plataforma/arquivos.hpp"
#include "plataforma/programas.hpp"

#include <windows.h>

namespace sms::os {

namespace {

std::filesystem::path from_api(UINT (*get)(LPWSTR, UINT), const wchar_t* fallback) {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = get(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) {
        return fallback; // cannot happen on a working system; still never a search
    }
    return std::filesystem::path(std::wstring(buf, n));
}

} // namespace

std::filesystem::path system_dir() {
    return from_api(GetSystemDirectoryW, L"C:\\Windows\\System32");
}

std::string system_program(Programa p) {
    switch (p) {
    case Programa::PowerShell:
        return path_to_utf8(system_dir() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
    case Programa::Explorer:
        return path_to_utf8(from_api(GetWindowsDirectoryW, L"C:\\Windows") / L"explorer.exe");
    }
    return {};
}

void restrict_dll_search() {
    // Failure leaves the default order; nothing better can be done this early.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace sms::os
