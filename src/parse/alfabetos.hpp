#pragma once
// The SMS alphabets as UTF-8: the GSM 7-bit default alphabet with its extension table and every
// national language locking and single shift table (3GPP TS 23.038), UCS2 as UTF-16BE, 8-bit as
// ISO-8859-1.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sms::parse {

// Appends the septets first .. first+count-1 of packed 7-bit data (bit 0 of byte 0 is the
// first septet's low bit). locking / single select the locking and single shift tables by
// national language identifier (0 default, 1 Turkish ... 13 Urdu; Spanish has only a single
// shift table; unknown identifiers read as the default). An escape followed by a code the single
// shift table lacks shows the locking table's character for that code; two escapes, and an
// escape at the end, show a space; a code a national locking table lacks gives U+FFFD.
// Septets past the end of data are not read.
void append_gsm7(std::string& out, std::span<const std::uint8_t> packed, std::size_t first,
                 std::size_t count, std::uint8_t locking = 0, std::uint8_t single = 0);

// Appends UTF-16BE bytes; unpaired surrogates and an odd last byte give U+FFFD.
void append_ucs2(std::string& out, std::span<const std::uint8_t> bytes);

// Appends every byte as the ISO-8859-1 character of that value.
void append_latin1(std::string& out, std::span<const std::uint8_t> bytes);

} // namespace sms::parse
