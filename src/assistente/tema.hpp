#pragma once
// The window's look: palette, dark theme with the assistant's colours and spacing, and the
// embedded fonts at the sizes the pages use.

#include <imgui.h>

#include <cstdint>

namespace sms::assistente {

constexpr ImU32 rgb(std::uint32_t hex) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}

namespace cor {
inline constexpr ImU32 green = rgb(0x22C55E);
inline constexpr ImU32 light_green = rgb(0x4ADE80);
inline constexpr ImU32 dark_green = rgb(0x1D5A2B);
inline constexpr ImU32 red = rgb(0xFF6B6B);
inline constexpr ImU32 grey = rgb(0x969CA4);
inline constexpr ImU32 ink = rgb(0x04120A);
inline constexpr ImU32 light_grey = rgb(0xE1E5E9);
inline constexpr ImU32 white = rgb(0xFFFFFF);
inline constexpr ImU32 panel = rgb(0x0C0E10);
inline constexpr ImU32 selection = rgb(0x15803D);
} // namespace cor

// Dark theme, selection #15803D, panel #0C0E10, item spacing 8 × 8.
void apply_theme(ImGuiStyle& style);

enum class FontStyle { Regular, Strong, Mono };
inline constexpr float kBodySize = 14;

// Builds the atlas for this pixels-per-point (glyphs rasterised at size × ppp, drawn at size
// points), so text stays crisp on any monitor. Call again when the scale changes.
void build_fonts(float pixels_per_point);
// The font closest to the size of that style.
ImFont* font(float size, FontStyle style = FontStyle::Regular);

} // namespace sms::assistente
