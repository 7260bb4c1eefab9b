#include "parse/alfabetos.hpp"

#include <array>
#include <cstring>

namespace sms::parse {

namespace {

using Tabela = std::array<char16_t, 128>;
constexpr char16_t kEsc = 0x1B;  // locking tables: escape to the single shift table
constexpr char16_t kNada = 0x00; // single shift tables: no character at this code

// Default alphabet (locking shift table of language 0).
constexpr Tabela kPadrao = {
    u'@', u'£', u'$', u'¥', u'è', u'é', u'ù', u'ì', u'ò', u'Ç',  u'\n', u'Ø', u'ø', u'\r', u'Å',
    u'å', u'Δ', u'_', u'Φ', u'Γ', u'Λ', u'Ω', u'Π', u'Ψ', u'Σ',  u'Θ',  u'Ξ', kEsc, u'Æ',  u'æ',
    u'ß', u'É', u' ', u'!', u'"', u'#', u'¤', u'%', u'&', u'\'', u'(',  u')', u'*', u'+',  u',',
    u'-', u'.', u'/', u'0', u'1', u'2', u'3', u'4', u'5', u'6',  u'7',  u'8', u'9', u':',  u';',
    u'<', u'=', u'>', u'?', u'¡', u'A', u'B', u'C', u'D', u'E',  u'F',  u'G', u'H', u'I',  u'J',
    u'K', u'L', u'M', u'N', u'O', u'P', u'Q', u'R', u'S', u'T',  u'U',  u'V', u'W', u'X',  u'Y',
    u'Z', u'Ä', u'Ö', u'Ñ', u'Ü', u'§', u'¿', u'a', u'b', u'c',  u'd',  u'e', u'f', u'g',  u'h',
    u'i', u'j', u'k', u'l', u'm', u'n', u'o', u'p', u'q', u'r',  u's',  u't', u'u', u'v',  u'w',
    u'x', u'y', u'z', u'ä', u'ö', u'ñ', u'ü', u'à',
};

// Portuguese locking shift table.
constexpr Tabela kPortugues = {
    u'@', u'£', u'$', u'¥', u'ê', u'é', u'ú', u'í', u'ó',  u'ç',  u'\n', u'Ô', u'ô', u'\r', u'Á',
    u'á', u'Δ', u'_', u'ª', u'Ç', u'À', u'∞', u'^', u'\\', u'€',  u'Ó',  u'|', kEsc, u'Â',  u'â',
    u'Ê', u'É', u' ', u'!', u'"', u'#', u'º', u'%', u'&',  u'\'', u'(',  u')', u'*', u'+',  u',',
    u'-', u'.', u'/', u'0', u'1', u'2', u'3', u'4', u'5',  u'6',  u'7',  u'8', u'9', u':',  u';',
    u'<', u'=', u'>', u'?', u'Í', u'A', u'B', u'C', u'D',  u'E',  u'F',  u'G', u'H', u'I',  u'J',
    u'K', u'L', u'M', u'N', u'O', u'P', u'Q', u'R', u'S',  u'T',  u'U',  u'V', u'W', u'X',  u'Y',
    u'Z', u'Ã', u'Õ', u'Ú', u'Ü', u'§', u'~', u'a', u'b',  u'c',  u'd',  u'e', u'f', u'g',  u'h',
    u'i', u'j', u'k', u'l', u'm', u'n', u'o', u'p', u'q',  u'r',  u's',  u't', u'u', u'v',  u'w',
    u'x', u'y', u'z', u'ã', u'õ', u'`', u'ü', u'à',
};

constexpr Tabela make_single(std::initializer_list<std::pair<int, char16_t>> entries) {
    Tabela t{};
    for (auto [code, ch] : entries) {
        t[static_cast<std::size_t>(code)] = ch;
    }
    return t;
}

// Escape escape shows a space until another extension table is defined.
constexpr Tabela kExtensao = make_single({{0x0A, u'\f'},
                                          {0x14, u'^'},
                                          {0x1B, u' '},
                                          {0x28, u'{'},
                                          {0x29, u'}'},
                                          {0x2F, u'\\'},
                                          {0x3C, u'['},
                                          {0x3D, u'~'},
                                          {0x3E, u']'},
                                          {0x40, u'|'},
                                          {0x65, u'€'}});

// Portuguese single shift table.
constexpr Tabela kExtensaoPortugues = make_single({
    {0x05, u'ê'}, {0x09, u'ç'},  {0x0A, u'\f'}, {0x0B, u'Ô'}, {0x0C, u'ô'}, {0x0E, u'Á'},
    {0x0F, u'á'}, {0x12, u'Φ'},  {0x13, u'Γ'},  {0x14, u'^'}, {0x15, u'Ω'}, {0x16, u'Π'},
    {0x17, u'Ψ'}, {0x18, u'Σ'},  {0x19, u'Θ'},  {0x1B, u' '}, {0x1F, u'Ê'}, {0x28, u'{'},
    {0x29, u'}'}, {0x2F, u'\\'}, {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'},
    {0x41, u'À'}, {0x49, u'Í'},  {0x4F, u'Ó'},  {0x55, u'Ú'}, {0x5B, u'Ã'}, {0x5C, u'Õ'},
    {0x61, u'Â'}, {0x65, u'€'},  {0x69, u'í'},  {0x6F, u'ó'}, {0x75, u'ú'}, {0x7B, u'ã'},
    {0x7C, u'õ'}, {0x7F, u'â'},
});

// Writes cp as UTF-8 at p (room for 4 bytes) and returns the end. cp is never a surrogate.
inline char* put(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

constexpr char32_t kTroca = 0xFFFD;

// The tables as UTF-8, so a septet costs one copy of 4 bytes (only `n` of them kept).
struct Utf8 {
    char b[4];
    std::uint8_t n;
};
using TabelaUtf8 = std::array<Utf8, 128>;

constexpr TabelaUtf8 to_utf8(const Tabela& t) {
    TabelaUtf8 out{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char32_t cp = t[i] == kNada ? kTroca : t[i];
        Utf8 u{};
        if (cp < 0x80) {
            u.b[0] = static_cast<char>(cp);
            u.n = 1;
        } else if (cp < 0x800) {
            u.b[0] = static_cast<char>(0xC0 | (cp >> 6));
            u.b[1] = static_cast<char>(0x80 | (cp & 0x3F));
            u.n = 2;
        } else {
            u.b[0] = static_cast<char>(0xE0 | (cp >> 12));
            u.b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            u.b[2] = static_cast<char>(0x80 | (cp & 0x3F));
            u.n = 3;
        }
        out[i] = u;
    }
    return out;
}

constexpr TabelaUtf8 kPadraoUtf8 = to_utf8(kPadrao);
constexpr TabelaUtf8 kPortuguesUtf8 = to_utf8(kPortugues);
constexpr TabelaUtf8 kExtensaoUtf8 = to_utf8(kExtensao);
constexpr TabelaUtf8 kExtensaoPortuguesUtf8 = to_utf8(kExtensaoPortugues);

// Appends at most `most` bytes that write(char* begin) puts and returns the end of.
template <class F> void append_at_most(std::string& out, std::size_t most, F write) {
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + most, [&](char* p, std::size_t) {
        return static_cast<std::size_t>(write(p + old) - p);
    });
}

} // namespace

void append_gsm7(std::string& out, std::span<const std::uint8_t> packed, std::size_t first,
                 std::size_t count, std::uint8_t locking, std::uint8_t single) {
    const TabelaUtf8& lock = locking == kIdiomaPortugues ? kPortuguesUtf8 : kPadraoUtf8;
    const TabelaUtf8& ext = single == kIdiomaPortugues ? kExtensaoPortuguesUtf8 : kExtensaoUtf8;
    const std::size_t available = packed.size() * 8 / 7;
    if (first >= available) {
        return;
    }
    const std::size_t end = first + std::min(count, available - first);
    // At most 3 bytes a septet (an escape and its code give one character), 4 of slack for
    // the last copy, and a final U+FFFD.
    append_at_most(out, (end - first) * 3 + 8, [&](char* p) {
        bool escape = false;
        for (std::size_t i = first; i < end; ++i) {
            const std::size_t bit = i * 7;
            const std::size_t byte = bit >> 3;
            const unsigned shift = static_cast<unsigned>(bit & 7);
            // Two octets hold any septet; past the last octet there is nothing to read.
            unsigned w = packed[byte];
            if (byte + 1 < packed.size()) {
                w |= static_cast<unsigned>(packed[byte + 1]) << 8;
            }
            const unsigned v = (w >> shift) & 0x7F;
            if (v == 0x1B && !escape) { // the escape code of every locking table
                escape = true;
                continue;
            }
            const Utf8& u = escape ? ext[v] : lock[v];
            escape = false;
            std::memcpy(p, u.b, 4);
            p += u.n;
        }
        if (escape) {
            p = put(p, kTroca);
        }
        return p;
    });
}

void append_ucs2(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t units = bytes.size() / 2;
    // 3 bytes a unit at most (a pair gives 4 for two), and a final U+FFFD.
    append_at_most(out, units * 3 + 3, [&](char* p) {
        for (std::size_t i = 0; i < units; ++i) {
            const char32_t u = (static_cast<char32_t>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
            if (u < 0xD800 || u > 0xDFFF) {
                p = put(p, u);
                continue;
            }
            if (u <= 0xDBFF && i + 1 < units) {
                const char32_t lo =
                    (static_cast<char32_t>(bytes[2 * i + 2]) << 8) | bytes[2 * i + 3];
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    p = put(p, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
            p = put(p, kTroca);
        }
        if (bytes.size() % 2 != 0) {
            p = put(p, kTroca);
        }
        return p;
    });
}

void append_latin1(std::string& out, std::span<const std::uint8_t> bytes) {
    append_at_most(out, bytes.size() * 2, [&](char* p) {
        for (std::uint8_t b : bytes) {
            // Both bytes always written; the second one is kept only above 0x7F.
            p[0] = static_cast<char>(b < 0x80 ? b : 0xC0 | (b >> 6));
            p[1] = static_cast<char>(0x80 | (b & 0x3F));
            p += 1 + (b >> 7);
        }
        return p;
    });
}

} // namespace sms::parse
