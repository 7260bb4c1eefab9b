#include "parse/uuid.hpp"

namespace sms::parse {

std::string format_uuid_v4(std::array<std::byte, 16> random) {
    random[6] = (random[6] & std::byte{0x0F}) | std::byte{0x40}; // version 4
    random[8] = (random[8] & std::byte{0x3F}) | std::byte{0x80}; // variant 10xx
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::byte b : random) {
        const auto v = std::to_integer<unsigned>(b);
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 0x0F]);
    }
    return out;
}

} // namespace sms::parse
