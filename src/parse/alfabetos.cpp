#include "parse/alfabetos.hpp"

#include "parse/tabelas_nacionais.hpp"

#include <array>
#include <cstring>

namespace sms::parse {

namespace {

using gsm7::kNada;
using gsm7::Tabela;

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

// The tables as UTF-8, so a septet costs one copy of 4 bytes (only `n` of them kept). A code
// a locking table lacks reads as U+FFFD; one a single shift table lacks keeps n == 0, for the
// locking table's character to show instead.
struct Utf8 {
    char b[4];
    std::uint8_t n;
};
using TabelaUtf8 = std::array<Utf8, 128>;

constexpr TabelaUtf8 to_utf8(const Tabela& t, bool simples) {
    TabelaUtf8 out{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == kNada && simples) {
            continue;
        }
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

struct Idioma {
    TabelaUtf8 travamento;
    TabelaUtf8 simples;
};

constexpr Idioma idioma(const Tabela& travamento, const Tabela& simples) {
    return {to_utf8(travamento, false), to_utf8(simples, true)};
}

// By national language identifier (TS 23.038 6.2.1.2.4). Spanish has no locking shift table:
// a locking shift to it, like one to an identifier not listed, reads the default alphabet.
constexpr std::array<Idioma, 14> kIdiomas = {
    idioma(gsm7::kTravamentoPadrao, gsm7::kSimplesPadrao),
    idioma(gsm7::kTravamentoTurco, gsm7::kSimplesTurco),
    idioma(gsm7::kTravamentoPadrao, gsm7::kSimplesEspanhol),
    idioma(gsm7::kTravamentoPortugues, gsm7::kSimplesPortugues),
    idioma(gsm7::kTravamentoBengali, gsm7::kSimplesBengali),
    idioma(gsm7::kTravamentoGuzerate, gsm7::kSimplesGuzerate),
    idioma(gsm7::kTravamentoHindi, gsm7::kSimplesHindi),
    idioma(gsm7::kTravamentoCanarim, gsm7::kSimplesCanarim),
    idioma(gsm7::kTravamentoMalaiala, gsm7::kSimplesMalaiala),
    idioma(gsm7::kTravamentoOriya, gsm7::kSimplesOriya),
    idioma(gsm7::kTravamentoPunjabi, gsm7::kSimplesPunjabi),
    idioma(gsm7::kTravamentoTamil, gsm7::kSimplesTamil),
    idioma(gsm7::kTravamentoTelugo, gsm7::kSimplesTelugo),
    idioma(gsm7::kTravamentoUrdu, gsm7::kSimplesUrdu),
};

const Idioma& idioma_de(std::uint8_t id) {
    return id < kIdiomas.size() ? kIdiomas[id] : kIdiomas[0];
}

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
    const TabelaUtf8& lock = idioma_de(locking).travamento;
    const TabelaUtf8& ext = idioma_de(single).simples;
    const std::size_t available = packed.size() * 8 / 7;
    if (first >= available) {
        return;
    }
    const std::size_t end = first + std::min(count, available - first);
    // At most 3 bytes a septet (an escape and its code give one character), 4 of slack for
    // the last copy, and a final space.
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
            // A code the single shift table lacks shows the locking table's character for it.
            const Utf8& u = escape && ext[v].n != 0 ? ext[v] : lock[v];
            escape = false;
            std::memcpy(p, u.b, 4);
            p += u.n;
        }
        if (escape) {
            // An escape with nothing after it, like one not understood, shows a space.
            *p++ = ' ';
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
