// Joining the parts of a long SMS.

#include "parse/alfabetos.hpp"
#include "parse/pdu.hpp"
#include "parse/texto.hpp"

#include <algorithm>

namespace sms::parse {

std::string join_parts(std::uint8_t total, std::vector<ParteLida> partes) {
    // Stable: of a sequence seen twice, the first copy is kept.
    std::stable_sort(partes.begin(), partes.end(), [](const ParteLida& a, const ParteLida& b) {
        return a.sequencia < b.sequencia;
    });
    std::string out;
    std::vector<std::uint8_t> ucs2; // consecutive UCS2 parts, joined as code units
    auto flush = [&] {
        if (!ucs2.empty()) {
            append_ucs2(out, ucs2);
            ucs2.clear();
        }
    };
    auto it = partes.begin();
    for (unsigned seq = 1; seq <= total; ++seq) {
        while (it != partes.end() && it->sequencia < seq) {
            ++it; // sequence 0, or a copy of one already taken
        }
        if (it == partes.end() || it->sequencia != seq) {
            flush();
            out += "[…]";
            continue;
        }
        const ParteLida& p = *it;
        if (p.alfabeto == Alfabeto::Ucs2) {
            ucs2.insert(ucs2.end(), p.dados_ucs2.begin(), p.dados_ucs2.end());
            if (p.dados_ucs2.size() % 2 != 0) {
                flush(); // an odd part would shift every code unit after it
            }
        } else {
            flush();
            if (is_valid_utf8(p.texto)) {
                out += p.texto;
            } else {
                out += to_valid_utf8(p.texto);
            }
        }
        ++it;
    }
    flush();
    return out;
}

} // namespace sms::parse
