#include "parse/texto.hpp"

namespace sms::parse {

namespace {

// One step of UTF-8 decoding at byte i. ok false: bytes [i, i+len) are one maximal ill-formed
// subsequence (len >= 1).
struct Step {
    char32_t cp;
    std::size_t len;
    bool ok;
};

Step step(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return {kReplacement, 1, false};
    }
    std::size_t len = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (i + len >= s.size()) {
            return {kReplacement, len, false};
        }
        const auto b = static_cast<unsigned char>(s[i + len]);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            return {kReplacement, len, false};
        }
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return {cp, len, true};
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        auto s = step(text, i);
        if (!s.ok) {
            return false;
        }
        i += s.len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto s = step(bytes, i);
        if (s.ok) {
            out.append(bytes.substr(i, s.len));
        } else {
            append_utf8(out, kReplacement);
        }
        i += s.len;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
    std::string out;
    out.reserve(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            const char32_t low = units[i + 1];
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else {
            append_utf8(out, u); // a lone surrogate becomes U+FFFD there
        }
    }
    return out;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

CodePoint decode_at(std::string_view valid, std::size_t i) {
    auto s = step(valid, i);
    return {s.ok ? s.cp : kReplacement, s.len};
}

CodePoint decode_before(std::string_view valid, std::size_t i) {
    std::size_t start = i - 1;
    // Back over at most three continuation bytes to the lead byte.
    while (start > 0 && i - start < 4 &&
           (static_cast<unsigned char>(valid[start]) & 0xC0) == 0x80) {
        --start;
    }
    auto s = step(valid, start);
    if (!s.ok || start + s.len != i) {
        return {kReplacement, 1};
    }
    return {s.cp, s.len};
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto s = step(text, i);
        if (!s.ok || !is_unicode_space(s.cp)) {
            break;
        }
        i += s.len;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        auto c = decode_before(text, end);
        if (c.cp == kReplacement || !is_unicode_space(c.cp)) {
            break;
        }
        end -= c.len;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string line_text(std::string_view raw) {
    std::string text = to_valid_utf8(raw);
    std::erase(text, '\r');
    return std::string(trim(text));
}

} // namespace sms::parse
