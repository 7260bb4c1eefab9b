#pragma once
// What the setup window needs of the OS beyond its toolkit: the desktop work area and a dark
// title bar.

#include <optional>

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

} // namespace sms::os
