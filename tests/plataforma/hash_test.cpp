#include "plataforma/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sms::os {
namespace {

std::string hex(const Sha256& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::byte b : d) {
        const auto v = std::to_integer<unsigned>(b);
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 0x0F]);
    }
    return out;
}

std::string sha256_hex(std::string_view text) {
    auto d = sha256(std::as_bytes(std::span(text.data(), text.size())));
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
    return d ? hex(*d) : "";
}

// FIPS 180-2 appendix B and the NIST example values for SHA-256.
TEST(Sha256, FipsVectors) {
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
} // namespace sms::os
