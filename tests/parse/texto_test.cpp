#include "parse/texto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sms::parse {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ToValidUtf8, ReplacesEachMaximalIllFormedSubsequence) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc", "abc"},
        {"Olá ção € \xF0\x9F\x98\x80", "Olá ção € \xF0\x9F\x98\x80"},
        {"\xff", kFffd},
        {"a\x80"
         "b",
         "a" + kFffd + "b"},
        {"\xC3", kFffd}, // truncated at the end
        {"\xC3"
         "A",
         kFffd + "A"},       // truncated before ASCII
        {"\xE2\x82", kFffd}, // one subpart, one replacement
        {"\xE2\x82"
         "A",
         kFffd + "A"},
        {"\xF0\x9F\x98", kFffd},
        {"\xC0\xAF", kFffd + kFffd},                         // overlong lead: each byte
        {"\xE0\x80\x80", kFffd + kFffd + kFffd},             // overlong three-byte form
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},             // encoded surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}, // above U+10FFFF
        {"\xF5\x80", kFffd + kFffd},
        {"\x80\x80", kFffd + kFffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // GSM-alphabet bytes sent raw: 0xE9 would be é in Latin-1, not UTF-8.
        {"caf\xE9!", "caf" + kFffd + "!"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        EXPECT_EQ(to_valid_utf8(in), out);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(in)));
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

TEST(Utf16ToUtf8, PairsAndLoneSurrogates) {
    using U = std::vector<std::uint16_t>;
    const std::vector<std::pair<U, std::string>> cases = {
        {{}, ""},
        {{0x4F, 0x6C, 0xE1}, "Olá"},
        {{0x20AC}, "€"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD83D}, kFffd},
        {{0xDE00}, kFffd},
        {{0xDE00, 0xD83D}, kFffd + kFffd}, // reversed order is not a pair
        {{0xD83D, 0xD83D, 0xDE00}, kFffd + "\xF0\x9F\x98\x80"},
        {{0xD83D, 0x41}, kFffd + "A"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf16_to_utf8(in), out);
    }
}

TEST(Trim, UnicodeWhiteSpace) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("\u00A0\u3000x\u2003\u0085"), "x");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(trim("\u200Bx"), "\u200Bx"); // zero-width space is not White_Space
    EXPECT_EQ(trim_start("  x  "), "x  ");
    EXPECT_EQ(trim_end("  x  "), "  x");
    EXPECT_EQ(trim_end("x\xA0"), "x\xA0"); // a stray byte is not white space
}

TEST(LineText, AsTheChannelKeepsLines) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OK\r\n", "OK"},
        {"  OK  \r\r\n", "OK"},
        {"+CSQ: 20,99\n", "+CSQ: 20,99"},
        {"a\rb\r\n", "ab"},
        {"\r\n", ""},
        {"caf\xE9\r\n", "caf" + kFffd},
        {"\xC3\r\n", kFffd}, // CR is not swallowed into the broken sequence
        {"+CMTI: \"SM\",3\r\n", "+CMTI: \"SM\",3"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        EXPECT_EQ(line_text(in), out);
    }
}

TEST(Decode, CodePointsAroundAnOffset) {
    const std::string s = "aé€\xF0\x9F\x98\x80";
    EXPECT_EQ(decode_at(s, 0).cp, U'a');
    EXPECT_EQ(decode_at(s, 1).cp, U'é');
    EXPECT_EQ(decode_at(s, 1).len, 2u);
    EXPECT_EQ(decode_at(s, 3).cp, U'€');
    EXPECT_EQ(decode_at(s, 6).cp, U'\U0001F600');
    EXPECT_EQ(decode_before(s, s.size()).cp, U'\U0001F600');
    EXPECT_EQ(decode_before(s, s.size()).len, 4u);
    EXPECT_EQ(decode_before(s, 6).cp, U'€');
    EXPECT_EQ(decode_before(s, 3).cp, U'é');
    EXPECT_EQ(decode_before(s, 1).cp, U'a');
}

} // namespace
} // namespace sms::parse
