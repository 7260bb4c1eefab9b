#pragma once
// The assistant's own widgets, drawn with the toolkit's primitives. Sizes are in points.

#include "assistente/tema.hpp"

#include <imgui.h>

#include <functional>
#include <string_view>

namespace sms::assistente {

// Vertical space on top of the item spacing.
void space(float height);

// A line of text at the size, in the colour (0: the theme's text colour), wrapped at the
// current wrap position (the region's right edge by default).
void label(std::string_view text, float size = kBodySize, ImU32 color = 0,
           FontStyle style = FontStyle::Regular);
// Width and height of one unwrapped line.
ImVec2 text_size(std::string_view text, float size, FontStyle style = FontStyle::Regular);

enum class ButtonKind { Primary, Secondary, Danger };
enum class ButtonArrow { NoArrow, Forward, Back };

inline constexpr float kButtonHeight = 36;
// Width: text + arrow space (18 with an arrow) + 32; a primary button at least 150.
float button_width(std::string_view text, ButtonKind kind, ButtonArrow arrow);
// Clicked this frame. Senses the pointer only when enabled. `id` keeps the widget's identity
// when its caption changes (empty: the caption).
bool assistant_button(std::string_view text, bool enabled, ButtonKind kind, ButtonArrow arrow,
                      std::string_view id = {});

// Tests watch the buttons a frame draws (caption, box, enabled) to click them without a
// screen; nothing watches in the product.
using ButtonProbe =
    std::function<void(std::string_view text, ImVec2 min, ImVec2 max, bool enabled)>;
void set_button_probe(ButtonProbe probe);
// The same for the lines `label` draws: text, top-left corner, size and colour (0: theme's).
using LabelProbe = std::function<void(std::string_view text, ImVec2 min, float size, ImU32 color)>;
void set_label_probe(LabelProbe probe);

// A 22 × 22 round icon (check mark or X) and the text at size 20.
void status_title(bool success, std::string_view text, ImU32 color);
// A green dot in a 14 × 18 box, then the text.
void bullet_item(std::string_view text);
// Icon and painted wordmark, separator line.
void page_header(ImTextureID icon);
// A turning arc of that diameter; whoever draws one keeps frames coming.
void spinner(float size);

} // namespace sms::assistente
