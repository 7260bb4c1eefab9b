#pragma once
// PNG decoding for the window icon and the header image.

#include <optional>
#include <span>
#include <vector>

namespace sms::assistente {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels; // width × height × 4 bytes, rows top to bottom
};

// Nothing when the bytes are not a PNG that decodes.
std::optional<RgbaImage> decode_png(std::span<const unsigned char> png);

} // namespace sms::assistente
