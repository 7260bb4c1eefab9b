#include "plataforma/janela.hpp"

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

} // namespace sms::os
