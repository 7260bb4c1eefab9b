// Handles and threads of every running process with the given executable name, as Windows (or
// Wine's server) counts them: run it beside the agent, in the same Wine prefix.
//
//   contagem_handles.exe sms-agent.exe
//
// One line per process: "pid PID threads N handles N".
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"uso: contagem_handles.exe NOME.exe\n");
        return 2;
    }
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        std::fwprintf(stderr, L"CreateToolhelp32Snapshot: %lu\n", GetLastError());
        return 1;
    }
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    int found = 0;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
        if (_wcsicmp(e.szExeFile, argv[1]) != 0) {
            continue;
        }
        DWORD handles = 0;
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
        const bool counted = p != nullptr && GetProcessHandleCount(p, &handles);
        if (p != nullptr) {
            CloseHandle(p);
        }
        if (counted) {
            std::wprintf(L"pid %lu threads %lu handles %lu\n", e.th32ProcessID, e.cntThreads,
                         handles);
        } else {
            std::wprintf(L"pid %lu threads %lu handles ? (erro %lu)\n", e.th32ProcessID,
                         e.cntThreads, GetLastError());
        }
        ++found;
    }
    CloseHandle(snap);
    return found > 0 ? 0 : 1;
}
