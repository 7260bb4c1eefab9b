#pragma once
// What the setup window needs of the OS beyond its toolkit: the desktop work area, a dark
// title bar and a message box for when the window itself cannot open.

#include <optional>
#include <string_view>

namespace sms::os {

// Desktop area not covered by task bars, in pixels.
struct WorkArea {
    long left, top, right, bottom;
};

// Windows: SystemParametersInfoW(SPI_GETWORKAREA). Elsewhere: nothing (the caller uses the
// monitor's size).
std::optional<WorkArea> desktop_work_area();

// Windows: DWMWA_USE_IMMERSIVE_DARK_MODE on the calling thread's top-level windows, then a
// frame change so the title bar is redrawn dark at once. Elsewhere: nothing to do.
void use_dark_title_bar();

// Windows: the game-controller DLLs the toolkit loaded (XInput, DirectInput) stay loaded until
// the process ends. Wine's XInput runs a thread of its own that faults once the toolkit unloads
// the DLL under it. Elsewhere: nothing to do.
void keep_input_modules_loaded();

// Windows: MessageBoxW with an error icon, waiting for "OK" (UTF-8 in). Elsewhere: nothing (the
// error is on standard error already).
void show_error_box(std::string_view title, std::string_view text);

} // namespace sms::os
