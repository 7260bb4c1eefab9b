// Building blocks for PDUs a test or benchmark writes itself, where no published PDU covers
// the case: hex digits and 7-bit packing as 3GPP TS 23.038 section 6.1.2.1 lays them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sms::test {

inline std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

// Septets packed as 7-bit user data, after `fill` padding bits (the header's fill bits).
inline std::vector<std::uint8_t> pack7(const std::vector<std::uint8_t>& septets, unsigned fill) {
    std::vector<std::uint8_t> out((fill + septets.size() * 7 + 7) / 8, 0);
    std::size_t bit = fill;
    for (std::uint8_t s : septets) {
        for (int k = 0; k < 7; ++k, ++bit) {
            if (s & (1u << k)) {
                out[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
    }
    return out;
}

} // namespace sms::test
