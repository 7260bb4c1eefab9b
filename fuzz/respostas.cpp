// AT reply parsers over arbitrary module output: as raw lines (nothing may crash) and as
// the channel's lines, where each parser's promise is checked against a plain reading.

#include "parse/respostas.hpp"
#include "fuzz/verifica.hpp"
#include "parse/texto.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sms;

// parse_u32's rule on an already trimmed line: an optional '+', ASCII digits, <= 2^32-1.
std::optional<std::uint32_t> reference_u32(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
    }
    if (!fuzz::ascii_digits(s)) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(v);
}

std::size_t reference_field_count(std::string_view s) {
    std::size_t n = 1;
    bool quoted = false;
    for (char c : s) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            ++n;
        }
    }
    return n;
}

void run_all(const std::vector<std::string>& lines) {
    (void)parse::parse_csq(lines);
    (void)parse::parse_creg(lines);
    (void)parse::parse_cops(lines);
    (void)parse::parse_cnum(lines);
    (void)parse::parse_cimi(lines);
    (void)parse::parse_cpin_ready(lines);
    (void)parse::parse_cmgl(lines);
    (void)parse::parse_cmgr(lines);
    for (const auto& l : lines) {
        (void)parse::parse_cmti(l);
        (void)parse::parse_u32(l);
        (void)parse::split_fields(l);
        (void)parse::operator_display_name(l);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::as_text(data, size);

    std::vector<std::string> raw;
    for (auto r : fuzz::raw_lines(input)) {
        raw.emplace_back(r);
    }
    run_all(raw);

    const auto lines = fuzz::channel_lines(input);
    std::size_t cmgl_headers = 0;
    for (const auto& l : lines) {
        SMS_FUZZ_CHECK(parse::is_valid_utf8(l));
        SMS_FUZZ_CHECK(l.find_first_of("\r\n") == std::string::npos);
        SMS_FUZZ_CHECK(parse::trim(l).size() == l.size());
        cmgl_headers += l.starts_with("+CMGL:");

        SMS_FUZZ_CHECK(parse::parse_u32(l) == reference_u32(l));
        if (parse::parse_cmti(l)) {
            SMS_FUZZ_CHECK(l.starts_with("+CMTI:"));
        }

        const auto fields = parse::split_fields(l);
        SMS_FUZZ_CHECK(fields.size() == reference_field_count(l));
        for (const auto& f : fields) {
            SMS_FUZZ_CHECK(f.find('"') == std::string::npos);
            SMS_FUZZ_CHECK(parse::trim(f).size() == f.size());
            SMS_FUZZ_CHECK(parse::is_valid_utf8(f));
        }

        const auto shown = parse::operator_display_name(l);
        SMS_FUZZ_CHECK(shown == l || shown == "Vivo" || shown == "Tim" || shown == "Claro" ||
                       shown == "Oi");
    }

    if (auto csq = parse::parse_csq(lines)) {
        auto rest = parse::find_line(lines, "+CSQ:");
        SMS_FUZZ_CHECK(rest.has_value());
        SMS_FUZZ_CHECK(rest->starts_with(std::to_string(*csq)) || rest->starts_with('+') ||
                       rest->starts_with('0'));
    }
    if (auto cops = parse::parse_cops(lines)) {
        SMS_FUZZ_CHECK(!cops->empty() && parse::is_valid_utf8(*cops));
    }
    if (auto cnum = parse::parse_cnum(lines)) {
        SMS_FUZZ_CHECK(!cnum->empty() && parse::is_valid_utf8(*cnum));
    }
    if (auto cimi = parse::parse_cimi(lines)) {
        SMS_FUZZ_CHECK((cimi->size() == 14 || cimi->size() == 15) && fuzz::ascii_digits(*cimi));
    }
    if (parse::parse_cpin_ready(lines)) {
        bool any = false;
        for (const auto& l : lines) {
            any = any || l.find("READY") != std::string::npos;
        }
        SMS_FUZZ_CHECK(any);
    }
    SMS_FUZZ_CHECK(parse::parse_cmgl(lines).size() <= cmgl_headers);
    return 0;
}
