// Prints what the decoder makes of each PDU line of standard input, one JSON object a line,
// for the comparison with an independent decoder.

#include "parse/pdu.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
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
