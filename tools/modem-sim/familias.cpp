#include "familias.hpp"

#include <stdexcept>

namespace sms::sim {

namespace {

const std::vector<int> k0a3 = {0, 1, 2, 3};
const std::vector<int> k0a2 = {0, 1, 2};

} // namespace

Familia familia(std::string_view nome) {
    Familia f;
    f.nome = std::string(nome);
    if (nome == "padrao") {
        return f;
    }
    if (nome == "wavecom") {
        // Q24xx: two settable storages; no start-up line unless +WIND is enabled, and autobaud,
        // so a restart is silent.
        f.cnmi_teste = "+CNMI: (0-3),(0-3),(0,2,3),(0,1,2),(0,1)";
        f.cnmi_aceitos = {k0a3, k0a3, {0, 2, 3}, k0a2, {0, 1}};
        f.cpms_teste = "+CPMS: ((\"SM\",\"BM\",\"SR\"),(\"SM\"))";
        f.memorias = {"SM", "BM", "SR"};
        f.cpms_max = 2;
        f.boot = {};
        f.urc = "+WIND: 4";
        return f;
    }
    if (nome == "simcom") {
        // SIM800 / SIM900.
        f.cnmi_teste = "+CNMI: (0-3),(0-3),(0,2),(0,1,2),(0,1)";
        f.cnmi_aceitos = {k0a3, k0a3, {0, 2}, k0a2, {0, 1}};
        f.cpms_teste = "+CPMS: (\"SM\",\"ME\",\"SM_P\",\"ME_P\",\"MT\"),(\"SM\",\"ME\",\"SM_P\","
                       "\"ME_P\",\"MT\"),(\"SM\",\"ME\",\"SM_P\",\"ME_P\",\"MT\")";
        f.memorias = {"SM", "ME", "SM_P", "ME_P", "MT"};
        f.boot = {"RDY", "+CFUN: 1", "+CPIN: READY", "Call Ready", "SMS Ready"};
        f.urc = "*PSUTTZ: 2024,5,1,12,34,56,\"-12\",0";
        return f;
    }
    if (nome == "simcom3g") {
        // SIM5320 / SIM7600 firmwares that refuse mode 2.
        f.cnmi_teste = "+CNMI: (0,1),(0-3),(0,2),(0-2),(0,1)";
        f.cnmi_aceitos = {{0, 1}, k0a3, {0, 2}, k0a2, {0, 1}};
        f.boot = {"START", "+CPIN: READY", "SMS DONE", "PB DONE"};
        f.urc = "+CGEV: ME PDN ACT 1";
        return f;
    }
    if (nome == "quectel") {
        // M35 / M26 / UC15 / EC2x.
        f.cnmi_teste = "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)";
        f.cnmi_aceitos = {k0a2, k0a3, {0, 2}, k0a2, {0, 1}};
        f.cpms_teste =
            "+CPMS: (\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\"),(\"SM\",\"ME\",\"MT\")";
        f.memorias = {"SM", "ME", "MT"};
        f.boot = {"RDY", "+CFUN: 1", "+CPIN: READY", "+QIND: SMS DONE"};
        f.urc = "+QIND: \"csq\",20,99";
        return f;
    }
    if (nome == "huawei") {
        // E-series / EM / MU: +CMT for class 0 acknowledged with AT+CNMA (service 1).
        f.cnmi_teste = "+CNMI: (0,1,2),(0,1,2,3),(0,2),(0,1,2),(0,1)";
        f.cnmi_aceitos = {k0a2, k0a3, {0, 2}, k0a2, {0, 1}};
        f.cpms_teste = "+CPMS: (\"ME\",\"MT\",\"SM\",\"SR\"),(\"ME\",\"MT\",\"SM\",\"SR\"),"
                       "(\"ME\",\"MT\",\"SM\",\"SR\")";
        f.memorias = {"ME", "MT", "SM", "SR"};
        f.boot = {"^BOOT:38183260,0,0,0,72", "+CPIN: READY"};
        f.urc = "^RSSI: 12";
        f.urc_cheia = "^SMMEMFULL: \"SM\"";
        f.csms = 1;
        return f;
    }
    if (nome == "cinterion") {
        // MC55 / TC35: <bfr> takes only 1.
        f.cnmi_teste = "+CNMI: (0-3),(0-3),(0,2,3),(0-2),(1)";
        f.cnmi_aceitos = {k0a3, k0a3, {0, 2, 3}, k0a2, {1}};
        f.cpms_teste =
            "+CPMS: (\"MT\",\"SM\",\"ME\"),(\"MT\",\"SM\",\"ME\"),(\"MT\",\"SM\",\"ME\")";
        f.memorias = {"MT", "SM", "ME"};
        f.boot = {"^SYSSTART"};
        f.urc = "+CIEV: message,1";
        f.urc_cheia = "^SMGO: 2";
        return f;
    }
    throw std::invalid_argument("família desconhecida: " + std::string(nome));
}

std::vector<std::string> nomes_de_familias() {
    return {"padrao", "wavecom", "simcom", "simcom3g", "quectel", "huawei", "cinterion"};
}

} // namespace sms::sim
