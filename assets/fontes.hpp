#pragma once
// The window's TrueType fonts held in the executable (DejaVu, taken from the Debian package at
// build time).

#include <span>

namespace sms::assets {

std::span<const unsigned char> font_sans();      // DejaVuSans.ttf
std::span<const unsigned char> font_sans_bold(); // DejaVuSans-Bold.ttf
std::span<const unsigned char> font_mono();      // DejaVuSansMono.ttf

} // namespace sms::assets
