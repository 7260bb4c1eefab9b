// Prints messages encoded by the modem simulator's own PDU encoder, one JSON object a line:
// {"pdus": [hex, ...], "texto": the text encoded} (texto absent for status reports and stored
// outgoing messages). The comparison test decodes them with the agent's decoder and node-pdu.

#include "pdu.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {

namespace pdu = sms::sim::pdu;

void print(const std::vector<pdu::Bytes>& partes, const std::string* texto) {
    nlohmann::ordered_json j;
    j["pdus"] = nlohmann::json::array();
    for (const auto& p : partes) {
        j["pdus"].push_back(pdu::hex(p));
    }
    if (texto != nullptr) {
        j["texto"] = *texto;
    }
    std::cout << j.dump() << '\n';
}

} // namespace

int main() {
    const std::vector<std::string> textos = {
        "Seu código é 4821",
        "Compra R$ 123456 aprovada",
        "Responda\nOK\npara confirmar. Codigo 4821",
        "Telegram code: 51234\n\nYou can also tap on this link to log in",
        "  espaços antes e depois  ",
        "[teste] {chaves} ~til^ \\barra| €uro",
        "Olá, ação, coração, pão 😀 👍🏽",
        "Привет мир",
        std::string(400, 'a') + " fim",
        "Código 5566: " + std::string(150, 'x') + " e ç" + std::string(60, 'y') + " 😀 " +
            std::string(70, 'z'),
        std::string(153, '[') + "]",
    };
    const std::vector<pdu::Endereco> remetentes = {
        {"+5511987654321", std::nullopt},
        {"11987654321", std::nullopt},
        {"Banco XYZ", std::nullopt},
        {"29999", std::nullopt},
    };
    std::uint16_t referencia = 1;
    for (std::size_t i = 0; i < textos.size(); ++i) {
        for (std::size_t r = 0; r < remetentes.size(); ++r) {
            pdu::Entrega e;
            e.remetente = remetentes[r];
            e.scts = r % 2 == 0 ? "24/05/01,12:34:56-12" : "99/12/31,23:59:59+40";
            e.smsc = r == 3 ? "" : "+5511999000000";
            e.corpo = pdu::corpo_automatico(textos[i]);
            if (pdu::cabe_em_uma(e.corpo)) {
                print({pdu::encode(e)}, &textos[i]);
            } else {
                const pdu::Referencia ref{r % 2 == 1, static_cast<std::uint16_t>(referencia++)};
                print(pdu::encode_partes(e, ref), &textos[i]);
            }
        }
    }
    // 8-bit data read as ISO-8859-1.
    for (const std::string t : {"Hello world!", "ação é €"}) {
        pdu::Entrega e;
        e.corpo = {pdu::Alfabeto::dados8, pdu::latin1_octets(t)};
        const std::string esperado = t == "ação é €" ? "ação é ?" : t;
        print({pdu::encode(e)}, &esperado);
    }
    print({pdu::encode(pdu::Relatorio{})}, nullptr);
    pdu::Submissao s;
    s.corpo = pdu::corpo_automatico("enviada");
    s.validade = 0xAA;
    print({pdu::encode(s)}, nullptr);
    return 0;
}
