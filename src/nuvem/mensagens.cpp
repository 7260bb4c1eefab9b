/*
 * Turns internal error texts into the messages shown to the user. The text is lower-cased as
 * Unicode, then searched for the fragments of a fixed table, and the first row with a hit supplies
 * the message. Text that matches no row comes back as it was given, so callers get something to
 * show even for errors the table does not know. Lower-casing repairs the UTF-8 first and then maps
 * one code point at a time.
 */
#include "nuvem/mensagens.hpp"

#include "parse/texto.hpp"

#include <array>

namespace sms::nuvem {

namespace {

bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

// Pairs where the capital is the even (or odd) code point and the small letter follows it.
bool even_pair(char32_t c, char32_t lo, char32_t hi) {
    // The parity comes from lo, which must therefore be a capital: with lo 0x139, 0x139 matches
    // and 0x13A does not. The range test runs first so that c - lo cannot wrap.
    return in(c, lo, hi) && (c - lo) % 2 == 0;
}

// Simple one-to-one mapping; a code point outside the listed ranges is returned unchanged. U+0130
// needs two code points, so unicode_lower handles it before calling here.
char32_t lower_cp(char32_t c) {
    if (in(c, U'A', U'Z')) {
        return c + 32;
    }
    if (c < 0x80) {
        return c;
    }
    // 0xD7 is the multiplication sign, sitting among the capitals.
    if (in(c, 0xC0, 0xDE) && c != 0xD7) {
        return c + 32;
    }
    // The ranges are split where the parity of the capitals flips or a letter has no pair: they
    // are even up to 0x136, odd from 0x139, and even again from 0x14A.
    if (even_pair(c, 0x100, 0x12E) || even_pair(c, 0x132, 0x136) || even_pair(c, 0x139, 0x147) ||
        even_pair(c, 0x14A, 0x176) || even_pair(c, 0x179, 0x17D)) {
        return c + 1;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    if (even_pair(c, 0x1CD, 0x1DB) || even_pair(c, 0x1DE, 0x1EE) || even_pair(c, 0x1F8, 0x21E) ||
        even_pair(c, 0x222, 0x232)) {
        return c + 1;
    }
    // Digraphs come in threes: capital, title case, small. So 0x1C4 moves by 2 to 0x1C6, and its
    // title case 0x1C5 by 1.
    if (c == 0x1C4 || c == 0x1C7 || c == 0x1CA || c == 0x1F1) {
        return c + 2;
    }
    if (c == 0x1C5 || c == 0x1C8 || c == 0x1CB || c == 0x1F2) {
        return c + 1;
    }
    // Greek
    if (c == 0x386) {
        return 0x3AC;
    }
    if (in(c, 0x388, 0x38A)) {
        return c + 37;
    }
    if (c == 0x38C) {
        return 0x3CC;
    }
    if (in(c, 0x38E, 0x38F)) {
        return c + 63;
    }
    if (in(c, 0x391, 0x3A1) || in(c, 0x3A3, 0x3AB)) {
        return c + 32;
    }
    if (even_pair(c, 0x3D8, 0x3EE)) {
        return c + 1;
    }
    // Cyrillic
    if (in(c, 0x400, 0x40F)) {
        return c + 80;
    }
    if (in(c, 0x410, 0x42F)) {
        return c + 32;
    }
    if (even_pair(c, 0x460, 0x480) || even_pair(c, 0x48A, 0x4BE) || even_pair(c, 0x4D0, 0x52E)) {
        return c + 1;
    }
    if (c == 0x4C0) {
        return 0x4CF;
    }
    // 0x4C0 has its small letter at 0x4CF, which shifts the pairs between them to odd capitals.
    if (in(c, 0x4C1, 0x4CD) && (c - 0x4C1) % 2 == 0) {
        return c + 1;
    }
    // Armenian
    if (in(c, 0x531, 0x556)) {
        return c + 48;
    }
    // Latin Extended Additional (Vietnamese and others), Greek Extended capitals
    if (even_pair(c, 0x1E00, 0x1E94) || even_pair(c, 0x1EA0, 0x1EFE)) {
        return c + 1;
    }
    if (c == 0x1E9E) {
        return 0xDF;
    }
    if (in(c, 0x1F08, 0x1F0F) || in(c, 0x1F18, 0x1F1D) || in(c, 0x1F28, 0x1F2F) ||
        in(c, 0x1F38, 0x1F3F) || in(c, 0x1F48, 0x1F4D) || in(c, 0x1F68, 0x1F6F)) {
        return c - 8;
    }
    // Letterlike symbols, Roman numerals, circled letters, fullwidth Latin
    if (c == 0x2126) {
        return 0x3C9;
    }
    if (c == 0x212A) {
        return U'k';
    }
    if (c == 0x212B) {
        return 0xE5;
    }
    if (in(c, 0x2160, 0x216F)) {
        return c + 16;
    }
    if (in(c, 0x24B6, 0x24CF)) {
        return c + 26;
    }
    if (in(c, 0xFF21, 0xFF3A)) {
        return c + 32;
    }
    if (in(c, 0x10400, 0x10427)) {
        return c + 40;
    }
    return c;
}

struct Row {
    std::array<std::string_view, 4> fragments;
    std::string_view result;
};

// Row order decides when a text contains fragments of several rows. Fragments must be in lower
// case, because they are compared with lowered text, and accents are kept by the lowering, hence
// the second spellings without them. Slots left out are empty views.
constexpr std::array<Row, 6> kRows{{
    {{"código inválido", "codigo_invalido"},
     "Código inválido. Gere um novo no painel e tente de novo."},
    {{"expirado"}, "O código expirou (vale 15 minutos). Gere um novo no painel."},
    {{"já usado", "ja_usado"}, "Este código já foi usado. Gere um novo no painel."},
    {{"dns", "connect", "timed out", "tempo"},
     "Sem conexão com a internet. Verifique a rede e tente de novo."},
    {{"já está vinculada"},
     "Esta chipeira já está vinculada. Para usar outro código, desvincule-a antes."},
    {{"acesso negado", "desvinculada"},
     "Esta chipeira foi desvinculada no painel. Gere um código novo para vinculá-la de novo."},
}};

} // namespace

std::string unicode_lower(std::string_view text) {
    const std::string valid = parse::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    // The index moves by the decoded length, in bytes of the repaired copy rather than of text.
    for (std::size_t i = 0; i < valid.size();) {
        auto [cp, len] = parse::decode_at(valid, i);
        i += len;
        if (cp == 0x130) {
            out.push_back('i');
            parse::append_utf8(out, 0x307);
        } else {
            parse::append_utf8(out, lower_cp(cp));
        }
    }
    return out;
}

std::string user_message_for(std::string_view text) {
    if (text == "ok") {
        return "conectado";
    }
    const std::string lower = unicode_lower(text);
    for (const auto& row : kRows) {
        for (auto fragment : row.fragments) {
            // The empty test is needed because find("") succeeds at 0, so the unused slots of
            // "expirado" would match any text. "falha de DNS: x" is lowered, misses three rows and
            // hits "dns" in the fourth.
            if (!fragment.empty() && lower.find(fragment) != std::string::npos) {
                return std::string(row.result);
            }
        }
    }
    return std::string(text);
}

} // namespace sms::nuvem
