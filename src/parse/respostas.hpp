#pragma once
// Parsers of AT replies: the information lines of one reply (trimmed, final result removed)
// become values. None fails; a reply of unexpected form gives an absent value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::parse {

// Decimal unsigned 32-bit number of the trimmed text; one leading '+' allowed. Empty text, a
// lone sign, '-', any other character or a value above 4294967295 give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The rest (trimmed) of the first line that begins with prefix (exact, case-sensitive).
std::optional<std::string> find_line(const std::vector<std::string>& lines,
                                     std::string_view prefix);

// Splits a header with quoted fields: '"' toggles quoting and is dropped, a comma outside
// quotes ends a field, every field is trimmed. Always at least one field.
std::vector<std::string> split_fields(std::string_view text);

// Operator name as the panel shows it: "Vivo", "Tim", "Claro", "Oi" when the lower-cased name
// contains that key (tested in this order), else the name unchanged.
std::string operator_display_name(std::string_view name);

std::optional<std::uint32_t> parse_csq(const std::vector<std::string>& lines);  // +CSQ: 20,99
std::optional<std::uint32_t> parse_creg(const std::vector<std::string>& lines); // +CREG: 0,1
std::optional<std::string> parse_cops(const std::vector<std::string>& lines);   // display name
std::optional<std::string> parse_cnum(const std::vector<std::string>& lines);   // own number
std::optional<std::string> parse_cimi(const std::vector<std::string>& lines);   // 14/15 digits
bool parse_cpin_ready(const std::vector<std::string>& lines);                   // "READY"

// Storage index of a `+CMTI: "SM",3` notification line; nullopt when the line is not one.
// Thread-safe (the pattern is compiled once and shared).
std::optional<std::uint32_t> parse_cmti(std::string_view line);

// Indexes of an AT+CMGL="ALL" reply, in reply order.
std::vector<std::uint32_t> parse_cmgl(const std::vector<std::string>& lines);

// One message of an AT+CMGR=<index> reply (text mode, header details on).
struct MensagemLida {
    std::optional<std::string> de;   // originating address (field 2), absent when empty
    std::optional<std::string> data; // service-centre time stamp (field 4) as sent
    std::string texto;               // body, UCS2 hex decoded when the coding scheme says so

    bool operator==(const MensagemLida&) const = default;
};

// nullopt when the reply has no "+CMGR:" line (empty slot): the message is left alone.
std::optional<MensagemLida> parse_cmgr(const std::vector<std::string>& lines);

// Body decoding of parse_cmgr, exposed for tests: UCS2 when (dcs & 0x0C) == 0x08 and the body
// (white space removed) is a non-empty multiple of 4 hex digits; otherwise the body unchanged.
std::string decode_body(std::string_view body, std::optional<std::uint8_t> dcs);

} // namespace sms::parse
