#include "plataforma/janela.hpp"

#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <dwmapi.h>

namespace sms::os {

namespace {

// Older SDK headers lack the name; the value is the documented one (Windows 10 20H1 and later).
constexpr DWORD kImmersiveDarkMode = 20;

BOOL CALLBACK darken(HWND window, LPARAM) {
    // The toolkit's hidden helper windows have no caption to darken.
    if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) != WS_CAPTION) {
        return TRUE;
    }
    BOOL dark = TRUE;
    DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof dark);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    return TRUE;
}

} // namespace

std::optional<WorkArea> desktop_work_area() {
    RECT r{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) {
        return std::nullopt;
    }
    return WorkArea{r.left, r.top, r.right, r.bottom};
}

void use_dark_title_bar() {
    EnumThreadWindows(GetCurrentThreadId(), darken, 0);
}

void keep_input_modules_loaded() {
    // Only modules already loaded by the toolkit are looked up; nothing is loaded here.
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll",
                                L"xinput1_2.dll", L"xinput1_1.dll", L"dinput8.dll"}) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

void show_error_box(std::string_view title, std::string_view text) {
    // No owner: the window never opened. Foreground, so it does not hide behind the UAC
    // prompt's parent.
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace sms::os
