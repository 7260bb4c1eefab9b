#pragma once
// UTF-8 helpers for module bytes and decoded texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sms::parse {

inline constexpr char32_t kReplacement = U'\uFFFD';

// True when text is well-formed UTF-8 (no surrogates, no overlong forms, <= U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Well-formed UTF-8 copy: every maximal ill-formed subsequence becomes one U+FFFD
// (the Unicode recommended practice, as lossy decoders do).
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of cp (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint16_t> units);

// Unicode White_Space property (the characters \s means with Unicode classes).
bool is_unicode_space(char32_t cp);

// Trims Unicode white space. The text must be valid UTF-8 (bytes of an invalid sequence are
// never white space, so invalid input is trimmed of its ASCII white space only).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// One line of module bytes as the AT channel keeps it: decoded as UTF-8 with invalid
// sequences replaced by U+FFFD, every CR removed, Unicode white space trimmed at both ends.
// raw may still hold its terminating LF.
std::string line_text(std::string_view raw);

// The code point starting at byte i of valid UTF-8 text, and the number of bytes it takes.
struct CodePoint {
    char32_t cp;
    std::size_t len;
};
CodePoint decode_at(std::string_view valid, std::size_t i);
// The code point ending right before byte i (i > 0) of valid UTF-8 text.
CodePoint decode_before(std::string_view valid, std::size_t i);

} // namespace sms::parse
