// Prints what the decoder makes of each PDU line of standard input, one JSON object a line,
// for the comparison with an independent decoder. With --juntar, each line holds the parts of
// one long SMS separated by blanks (in any order) and the joined text is printed.

#include "parse/pdu.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

void join(const std::string& line) {
    std::istringstream in(line);
    std::string hex;
    std::vector<sms::parse::ParteLida> partes;
    std::uint8_t total = 0;
    nlohmann::ordered_json j;
    while (in >> hex) {
        auto r = sms::parse::decode_pdu(hex);
        auto* s = r ? std::get_if<sms::parse::SmsRecebido>(&*r) : nullptr;
        if (s == nullptr || !s->parte) {
            j["erro"] = "não é uma parte: " + hex;
            continue;
        }
        total = s->parte->total;
        partes.push_back({s->parte->sequencia, s->alfabeto, s->texto, s->dados_ucs2});
    }
    j["texto"] = sms::parse::join_parts(total, std::move(partes));
    std::cout << j.dump() << '\n';
}

} // namespace

int main(int argc, char** argv) {
    const bool juntar = argc > 1 && std::string_view(argv[1]) == "--juntar";
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (juntar) {
            join(line);
            continue;
        }
        nlohmann::ordered_json j;
        j["pdu"] = line;
        auto r = sms::parse::decode_pdu(line);
        if (!r) {
            j["tipo"] = "erro";
            j["erro"] = r.error();
        } else if (auto* s = std::get_if<sms::parse::SmsRecebido>(&*r)) {
            j["tipo"] = "deliver";
            j["de"] = s->de;
            j["data"] = s->data;
            j["texto"] = s->texto;
            j["alfabeto"] = s->alfabeto == sms::parse::Alfabeto::Gsm7   ? "gsm7"
                            : s->alfabeto == sms::parse::Alfabeto::Oito ? "8bit"
                                                                        : "ucs2";
            if (s->parte) {
                j["parte"] = {{"referencia", s->parte->referencia},
                              {"referencia16", s->parte->referencia16},
                              {"total", s->parte->total},
                              {"sequencia", s->parte->sequencia}};
            }
        } else if (auto* rel = std::get_if<sms::parse::RelatorioEstado>(&*r)) {
            j["tipo"] = "status";
            j["destinatario"] = rel->destinatario;
            j["referencia"] = rel->referencia;
            j["estado"] = rel->estado;
        } else {
            j["tipo"] = "submit";
        }
        std::cout << j.dump() << '\n';
    }
    return 0;
}
