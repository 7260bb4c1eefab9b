#include "assistente/dimensoes.hpp"

#include <algorithm>
#include <cmath>

namespace sms::assistente {

namespace {

std::array<float, 4> as_array(const Area& a) {
    return {a.left, a.top, a.right, a.bottom};
}

} // namespace

Area work_area_in_points(std::optional<os::WorkArea> work_area, std::optional<PixelSize> monitor,
                         float pixels_per_point) {
    const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
    if (work_area && work_area->right > work_area->left && work_area->bottom > work_area->top) {
        return {static_cast<float>(work_area->left) / ppp, static_cast<float>(work_area->top) / ppp,
                static_cast<float>(work_area->right) / ppp,
                static_cast<float>(work_area->bottom) / ppp};
    }
    if (monitor && monitor->width > 0 && monitor->height > 0) {
        return {0, 0, static_cast<float>(monitor->width) / ppp,
                static_cast<float>(monitor->height) / ppp - 48};
    }
    return {0, 0, 1920, 1032};
}

float wanted_height(const Area& area, float content_height) {
    const float largest = std::max(area.bottom - area.top - 48, kMinHeight);
    return std::round(std::min(largest, std::max(kMinHeight, content_height + 48)));
}

std::optional<WindowRequest> plan_window(AssistantState& s, const Area& area, float content_height,
                                         std::optional<Point> outer) {
    const float h = wanted_height(area, content_height);
    if (s.window_placed && std::fabs(h - s.window_height) < 1 && as_array(area) == s.window_area) {
        return std::nullopt;
    }
    WindowRequest r;
    r.height = h;
    if (!s.window_placed) {
        r.move = true;
        r.x = std::round((area.left + area.right) * 0.5f - kWindowWidth / 2);
        r.y = std::round(area.top +
                         std::max(0.0f, (area.bottom - area.top - h - kTitleBarAllowance) * 0.5f));
    } else {
        const Point now = outer.value_or(Point{s.window_x, s.window_y});
        if (now.y + kTitleBarAllowance + h > area.bottom) {
            // Up just enough, never above the area's top (the height is capped to fit).
            r.move = true;
            r.x = now.x;
            r.y = std::round(std::max(area.top, area.bottom - h - kTitleBarAllowance));
        }
    }
    if (r.move) {
        s.window_x = r.x;
        s.window_y = r.y;
    }
    s.window_height = h;
    s.window_area = as_array(area);
    s.window_placed = true;
    return r;
}

} // namespace sms::assistente
