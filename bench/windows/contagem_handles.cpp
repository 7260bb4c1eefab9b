// Handles and threads of every running process with the given executable name, as Windows (or
// Wine's server) counts them: run it beside the agent, in the same Wine prefix.
//
//   contagem_handles.exe sms-agent.exe
//
// One line per process: "pid PID threads N handles N tabela N": GetProcessHandleCount, and the
// handles of the system's handle table owned by the process (-1: not available).
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// NtQuerySystemInformation(SystemHandleInformation = 16): every handle of the system with its
// owner. Wine answers it from its server, while GetProcessHandleCount gives 0 there. Layout of
// the documented entry.
struct EntradaHandle {
    ULONG dono;
    UCHAR tipo;
    UCHAR atributos;
    USHORT valor;
    PVOID objeto;
    ULONG acesso;
};
struct Handles {
    ULONG quantos;
    EntradaHandle entradas[1];
};
using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Handles owned by pid in the system's table; -1 when the table cannot be read.
long handles_no_sistema(DWORD pid) {
    auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return -1;
    }
    std::vector<unsigned char> buf(1 << 20);
    for (int i = 0; i < 8; ++i) {
        ULONG needed = 0;
        LONG st = query(16, buf.data(), static_cast<ULONG>(buf.size()), &needed);
        if (st == 0) {
            const auto* h = reinterpret_cast<const Handles*>(buf.data());
            long n = 0;
            for (ULONG k = 0; k < h->quantos; ++k) {
                n += h->entradas[k].dono == pid;
            }
            return n;
        }
        buf.resize(std::max<std::size_t>(buf.size() * 2, needed + 65536));
    }
    return -1;
}

} // namespace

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
        const long in_table = handles_no_sistema(e.th32ProcessID);
        std::wprintf(L"pid %lu threads %lu handles %ld tabela %ld\n", e.th32ProcessID, e.cntThreads,
                     counted ? static_cast<long>(handles) : -1L, in_table);
        ++found;
    }
    CloseHandle(snap);
    return found > 0 ? 0 : 1;
}
