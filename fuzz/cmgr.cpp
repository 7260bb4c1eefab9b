// +CMGR reader and the UCS2 body decoder. The first input byte picks the coding scheme given
// to decode_body; the rest is a reply. A UCS2 body must come out as the UTF-16 units it
// spells (checked against an independent decoder), anything else unchanged.

#include "fuzz/verifica.hpp"
#include "parse/respostas.hpp"
#include "parse/texto.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sms;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Hex digits (white space already removed) to UTF-8; nullopt when they are not UCS2.
std::optional<std::string> reference_ucs2(std::string_view hex) {
    if (hex.empty() || hex.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<char32_t> units;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        char32_t u = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int v = hex_value(hex[i + k]);
            if (v < 0) {
                return std::nullopt;
            }
            u = (u << 4) | static_cast<char32_t>(v);
        }
        units.push_back(u);
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put_utf8(out, 0xFFFD);
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

std::string without_spaces(std::string_view valid) {
    std::string out;
    for (std::size_t i = 0; i < valid.size();) {
        auto c = parse::decode_at(valid, i);
        if (!parse::is_unicode_space(c.cp)) {
            out.append(valid.substr(i, c.len));
        }
        i += c.len;
    }
    return out;
}

void check_decode(std::string_view body, std::optional<std::uint8_t> dcs) {
    const auto got = parse::decode_body(body, dcs);
    if (!dcs || (*dcs & 0x0C) != 0x08) {
        SMS_FUZZ_CHECK(got == body);
        return;
    }
    const auto expected = reference_ucs2(without_spaces(body));
    SMS_FUZZ_CHECK(got == (expected ? *expected : std::string(body)));
    SMS_FUZZ_CHECK(parse::is_valid_utf8(got));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::optional<std::uint8_t> dcs =
        data[0] == 0xFF ? std::nullopt : std::optional<std::uint8_t>(data[0]);
    const auto input = fuzz::as_text(data + 1, size - 1);

    // The decoder on the body as the channel gives it (valid UTF-8, lines joined by LF).
    const auto lines = fuzz::channel_lines(input);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        joined += (i ? "\n" : "") + lines[i];
    }
    check_decode(joined, dcs);

    const auto msg = parse::parse_cmgr(lines);
    bool has_header = false;
    for (const auto& l : lines) {
        has_header = has_header || l.starts_with("+CMGR:");
    }
    SMS_FUZZ_CHECK(msg.has_value() == has_header);
    if (msg) {
        SMS_FUZZ_CHECK(parse::is_valid_utf8(msg->texto));
        if (msg->de) {
            SMS_FUZZ_CHECK(!msg->de->empty() && parse::is_valid_utf8(*msg->de));
            SMS_FUZZ_CHECK(msg->de->find('"') == std::string::npos);
        }
        if (msg->data) {
            SMS_FUZZ_CHECK(!msg->data->empty() && parse::is_valid_utf8(*msg->data));
        }
    }

    // Raw module bytes: whatever comes, nothing may crash.
    std::vector<std::string> raw;
    for (auto r : fuzz::raw_lines(input)) {
        raw.emplace_back(r);
    }
    (void)parse::parse_cmgr(raw);
    return 0;
}
