#pragma once
// The window's size and place, in points: as high as its content (never below 420 points,
// never above the work area), centred in the work area the first time, and moved up whenever a
// new height or work area would put its bottom outside the work area.

#include "assistente/estado.hpp"
#include "plataforma/janela.hpp"

#include <optional>

namespace sms::assistente {

inline constexpr float kWindowWidth = 480;
inline constexpr float kInitialHeight = 560;
inline constexpr float kMinHeight = 420;

struct Area {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Area&) const = default;
};

// The desktop work area when the OS gives one with positive width and height; otherwise the
// monitor (its bottom 48 points left for a task bar); otherwise 1920 × 1032. Inputs are in
// pixels and are divided by the pixels-per-point.
struct PixelSize {
    int width, height;
};
Area work_area_in_points(std::optional<os::WorkArea> work_area, std::optional<PixelSize> monitor,
                         float pixels_per_point);

// round(min(max(bottom - top - 48, 420), max(420, content + 48)))
float wanted_height(const Area& area, float content_height);

// Room for the title bar above the inside.
inline constexpr float kTitleBarAllowance = 32;

struct WindowRequest {
    float width = kWindowWidth;
    float height = 0;
    bool move = false;  // the first request, and whenever the bottom would leave the area
    float x = 0, y = 0; // outer position, when move
};

// Outer top-left corner of the window as the OS has it now, in points.
struct Point {
    float x = 0, y = 0;
};

// What to ask of the window this frame, if anything; records the request in the state. A
// change below one point of height, in the same work area, is no change. `outer` is where the
// window is now (the user may have dragged it); without it, where it was last put.
std::optional<WindowRequest> plan_window(AssistantState& s, const Area& area, float content_height,
                                         std::optional<Point> outer = std::nullopt);

} // namespace sms::assistente
