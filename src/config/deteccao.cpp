#include "config/deteccao.hpp"

#include "plataforma/portas_usb.hpp"
#include "plataforma/registro.hpp"

#include <algorithm>
#include <array>

namespace sms::config {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid there.
size_t utf8_sequence(std::string_view s, size_t i, char32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Invalid input becomes U+FFFD, one for each maximal ill-formed subpart (the Unicode
// recommendation that common lossy decoders follow).
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        }
        size_t taken = 1;
        while (len != 0 && taken < len && i + taken < s.size()) {
            auto cc = static_cast<unsigned char>(s[i + taken]);
            unsigned char min = taken == 1 ? lo : 0x80, max = taken == 1 ? hi : 0xBF;
            if (cc < min || cc > max) {
                break;
            }
            ++taken;
        }
        if (len != 0 && taken == len) {
            out.append(s.substr(i, len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += taken;
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Trims Unicode white space from both ends of valid UTF-8.
std::string_view trim(std::string_view s) {
    // Leading.
    size_t start = 0;
    while (start < s.size()) {
        char32_t cp;
        size_t len = utf8_sequence(s, start, cp);
        if (len == 0 || !is_unicode_space(cp)) {
            break;
        }
        start += len;
    }
    s.remove_prefix(start);
    // Trailing: step back to the start of the last code point each time.
    while (!s.empty()) {
        size_t i = s.size() - 1;
        while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
            --i;
        }
        char32_t cp;
        size_t len = utf8_sequence(s, i, cp);
        if (len == 0 || i + len != s.size() || !is_unicode_space(cp)) {
            break;
        }
        s.remove_suffix(len);
    }
    return s;
}

using Line = std::array<std::string, 4>;

} // namespace

std::string fnv1a64_hex(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[h & 15];
        h >>= 4;
    }
    return out;
}

std::vector<ChipeiraDetectada> parse_port_lines(std::string_view output) {
    const std::string text = utf8_lossy(output);
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + pos, end - pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = trim(line);
        Line fields;
        size_t count = 0;
        size_t from = 0;
        for (;;) {
            size_t bar = line.find('|', from);
            std::string_view field = line.substr(
                from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
            if (count < 4) {
                fields[count] = std::string(field);
            }
            ++count;
            if (bar == std::string_view::npos) {
                break;
            }
            from = bar + 1;
        }
        if (count == 4 && fields[3].starts_with("COM")) {
            lines.push_back(std::move(fields));
        }
        if (end == text.size()) {
            break;
        }
        pos = end + 1;
    }
    // std::string compares as unsigned bytes, a prefix first; stable for equal lines.
    std::stable_sort(lines.begin(), lines.end());

    std::vector<ChipeiraDetectada> out;
    const std::string* hub = nullptr;
    for (const auto& l : lines) {
        if (hub == nullptr || *hub != l[0]) {
            out.push_back(ChipeiraDetectada{fnv1a64_hex(l[0]), {}});
            hub = &l[0];
        }
        out.back().portas.push_back(l[3]);
    }
    return out;
}

std::vector<ChipeiraDetectada> detect_chipeiras() {
    auto output = os::list_chipeira_ports();
    if (!output) {
        log::config().warn("detecção de portas falhou: {}", output.error().message);
        return {};
    }
    return parse_port_lines(*output);
}

} // namespace sms::config
