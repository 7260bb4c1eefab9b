#include "parse/respostas.hpp"

#include "parse/texto.hpp"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace sms::parse {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    text = trim(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_ascii_digit)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max) {
            return std::nullopt;
        }
    }
    return value;
}

std::optional<std::uint8_t> parse_u8(std::string_view text) {
    auto v = parse_unsigned(text, 255);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*v);
}

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDeleter {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

const pcre2_code* cmti_pattern() {
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        static constexpr char kPattern[] = R"(^\+CMTI:\s*"\w+",(\d+))";
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                                      PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        return std::unique_ptr<pcre2_code, CodeDeleter>(c);
    }();
    return code.get();
}

} // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    auto v = parse_unsigned(text, 0xFFFFFFFFu);
    if (!v) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::string> find_line(const std::vector<std::string>& lines,
                                     std::string_view prefix) {
    for (const auto& line : lines) {
        if (std::string_view(line).starts_with(prefix)) {
            return std::string(trim(std::string_view(line).substr(prefix.size())));
        }
    }
    return std::nullopt;
}

std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back(trim(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    fields.emplace_back(trim(current));
    return fields;
}

std::string operator_display_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTable{{
        {"vivo", "Vivo"},
        {"tim", "Tim"},
        {"claro", "Claro"},
        {"oi", "Oi"},
    }};
    for (const auto& [key, display] : kTable) {
        if (lower.find(key) != std::string::npos) {
            return std::string(display);
        }
    }
    return std::string(name);
}

std::optional<std::uint32_t> parse_csq(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CSQ:");
    if (!rest) {
        return std::nullopt;
    }
    std::string_view text(*rest);
    return parse_u32(text.substr(0, text.find(',')));
}

std::optional<std::uint32_t> parse_creg(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CREG:");
    if (!rest) {
        return std::nullopt;
    }
    std::string_view text(*rest);
    const auto first = text.find(',');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    auto second = text.substr(first + 1);
    return parse_u32(second.substr(0, second.find(',')));
}

std::optional<std::string> parse_cops(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+COPS:");
    if (!rest) {
        return std::nullopt;
    }
    auto fields = split_fields(*rest);
    if (fields.size() < 3 || fields[2].empty()) {
        return std::nullopt;
    }
    return operator_display_name(fields[2]);
}

std::optional<std::string> parse_cnum(const std::vector<std::string>& lines) {
    auto rest = find_line(lines, "+CNUM:");
    if (!rest) {
        return std::nullopt;
    }
    auto fields = split_fields(*rest);
    if (fields.size() < 2 || fields[1].empty()) {
        return std::nullopt;
    }
    return std::move(fields[1]);
}

std::optional<std::string> parse_cimi(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if ((line.size() == 14 || line.size() == 15) &&
            std::all_of(line.begin(), line.end(), is_ascii_digit)) {
            return line;
        }
    }
    return std::nullopt;
}

bool parse_cpin_ready(const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("READY") != std::string::npos;
    });
}

std::optional<std::uint32_t> parse_cmti(std::string_view line) {
    if (!is_valid_utf8(line)) {
        return parse_cmti(to_valid_utf8(line));
    }
    const pcre2_code* code = cmti_pattern();
    if (code == nullptr) {
        return std::nullopt;
    }
    // Per call: thread_local objects with destructors crash at thread exit in static MinGW.
    std::unique_ptr<pcre2_match_data, MatchDeleter> match(pcre2_match_data_create(4, nullptr));
    if (!match) {
        return std::nullopt;
    }
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                               PCRE2_NO_UTF_CHECK, match.get(), nullptr);
    if (rc < 2) {
        return std::nullopt;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
    return parse_u32(line.substr(ov[2], ov[3] - ov[2]));
}

std::vector<std::uint32_t> parse_cmgl(const std::vector<std::string>& lines) {
    std::vector<std::uint32_t> indexes;
    static constexpr std::string_view kPrefix = "+CMGL:";
    for (const auto& line : lines) {
        std::string_view text(line);
        if (!text.starts_with(kPrefix)) {
            continue;
        }
        text.remove_prefix(kPrefix.size());
        if (auto index = parse_u32(text.substr(0, text.find(',')))) {
            indexes.push_back(*index);
        }
    }
    return indexes;
}

std::string decode_body(std::string_view body, std::optional<std::uint8_t> dcs) {
    if (!dcs || (*dcs & 0x0C) != 0x08) {
        return std::string(body);
    }
    std::string hex;
    hex.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        auto c = decode_at(body, i);
        if (!is_unicode_space(c.cp)) {
            hex.append(body.substr(i, c.len));
        }
        i += c.len;
    }
    if (hex.empty() || hex.size() % 4 != 0 || !std::all_of(hex.begin(), hex.end(), is_hex_digit)) {
        return std::string(body);
    }
    std::vector<std::uint16_t> units;
    units.reserve(hex.size() / 4);
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        std::uint16_t unit = 0;
        std::from_chars(hex.data() + i, hex.data() + i + 4, unit, 16);
        units.push_back(unit);
    }
    return utf16_to_utf8(units);
}

std::optional<MensagemLida> parse_cmgr(const std::vector<std::string>& lines) {
    static constexpr std::string_view kPrefix = "+CMGR:";
    auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return std::string_view(line).starts_with(kPrefix);
    });
    if (header == lines.end()) {
        return std::nullopt;
    }
    auto fields = split_fields(trim(std::string_view(*header).substr(kPrefix.size())));
    MensagemLida msg;
    if (fields.size() >= 2 && !fields[1].empty()) {
        msg.de = fields[1];
    }
    if (fields.size() >= 4 && !fields[3].empty()) {
        msg.data = fields[3];
    }
    std::optional<std::uint8_t> dcs;
    if (fields.size() >= 8) {
        dcs = parse_u8(fields[7]);
    }
    std::string body;
    for (auto it = std::next(header); it != lines.end(); ++it) {
        if (it != std::next(header)) {
            body.push_back('\n');
        }
        body.append(*it);
    }
    msg.texto = decode_body(body, dcs);
    return msg;
}

} // namespace sms::parse
