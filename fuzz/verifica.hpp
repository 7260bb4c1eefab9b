#pragma once
// Shared by the fuzz targets: a property that does not hold aborts with its text, so
// libFuzzer keeps the input as a crash, exactly like a sanitizer report.

#include "parse/texto.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sms::fuzz {

[[noreturn]] inline void falhou(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

#define SMS_FUZZ_CHECK(cond) ((cond) ? void() : ::sms::fuzz::falhou(#cond, __FILE__, __LINE__))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Pieces between line feeds, each with its LF, as the module sends them.
inline std::vector<std::string_view> raw_lines(std::string_view bytes) {
    std::vector<std::string_view> out;
    while (!bytes.empty()) {
        auto lf = bytes.find('\n');
        auto n = lf == std::string_view::npos ? bytes.size() : lf + 1;
        out.push_back(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return out;
}

// The lines as the AT channel hands them to the parsers (valid UTF-8, no CR, trimmed).
inline std::vector<std::string> channel_lines(std::string_view bytes) {
    std::vector<std::string> out;
    for (auto raw : raw_lines(bytes)) {
        out.push_back(parse::line_text(raw));
    }
    return out;
}

inline bool ascii_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !s.empty();
}

} // namespace sms::fuzz
