#pragma once
// The program icon held in the executable (window icon and the assistant's header).

#include <span>

namespace sms::assets {

// The 256x256 RGBA PNG file's bytes, exactly as in assets/icone.png.
std::span<const unsigned char> icon_png();

} // namespace sms::assets
