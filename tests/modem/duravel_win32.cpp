// FlushFileBuffers and MoveFileExW of the test executable replaced in its import table by
// recorders that pass the call on: the agent's code is linked into this executable, so its
// calls go through these entries.
#include "modem/duravel.hpp"
#include "modem/duravel_registro.hpp"

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace sms::test::duravel {

namespace {

using FlushFn = BOOL(WINAPI*)(HANDLE);
using MoveFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
FlushFn g_flush = nullptr;
MoveFn g_move = nullptr;

std::string name_of(const std::filesystem::path& p) {
    auto u8 = p.filename().u8string();
    return std::string(u8.begin(), u8.end());
}

BOOL WINAPI flush_hook(HANDLE h) {
    const BOOL r = g_flush(h);
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleW(h, buf, static_cast<DWORD>(std::size(buf)), 0);
    note("sync-file " + (n > 0 && n < std::size(buf) ? name_of(std::wstring(buf, n)) : "?"));
    return r;
}

BOOL WINAPI move_hook(LPCWSTR from, LPCWSTR to, DWORD flags) {
    const BOOL r = g_move(from, to, flags);
    if (r) {
        std::filesystem::path target(to);
        note("rename " + name_of(from) + " " + name_of(target));
        if (flags & MOVEFILE_WRITE_THROUGH) {
            note("sync-dir " + name_of(target.parent_path()));
        }
    }
    return r;
}

// The import-table slot of a KERNEL32 function in this executable.
void** import_slot(const char* function) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        if (_stricmp(reinterpret_cast<char*>(base + imp->Name), "kernel32.dll") != 0) {
            continue;
        }
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(by_name->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

template <class F> void replace(const char* function, F hook, F& original) {
    void** slot = import_slot(function);
    if (slot == nullptr) {
        return; // not imported: nothing of ours calls it
    }
    DWORD old = 0;
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    original = reinterpret_cast<F>(*slot);
    *slot = reinterpret_cast<void*>(hook);
    VirtualProtect(slot, sizeof(void*), old, &old);
}

} // namespace

void install_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        replace("FlushFileBuffers", &flush_hook, g_flush);
        replace("MoveFileExW", &move_hook, g_move);
    });
}

} // namespace sms::test::duravel
