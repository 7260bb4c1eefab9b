#include "plataforma/fio.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

namespace sms::os {

void set_thread_name(std::string_view name) {
    // SetThreadDescription is only there from Windows 10 1607: look it up.
    using Fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    if (k == nullptr) {
        return;
    }
    auto fn =
        reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription")));
    if (fn != nullptr) {
        fn(GetCurrentThread(), widen(name).c_str());
    }
}

} // namespace sms::os
