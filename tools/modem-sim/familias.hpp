#pragma once
// Module families: what each answers differently, as their AT manuals describe (docs/modulos.md
// has the table). A family is a set of behaviours; each behaviour can also be switched on its
// own by a control line, so a scenario names the module it plays and the quirk it shows.

#include <string>
#include <string_view>
#include <vector>

namespace sms::sim {

struct Familia {
    std::string nome = "padrao";
    // AT+CNMI=? as the module answers it, and the values AT+CNMI= accepts per parameter (mode,
    // mt, bm, ds, bfr); anything else answers +CMS ERROR: 303.
    std::string cnmi_teste = "+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)";
    std::vector<std::vector<int>> cnmi_aceitos = {
        {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2}, {0, 1, 2}, {0, 1}};
    // AT+CPMS=? as answered, the storages the module has, and how many AT+CPMS= takes.
    std::string cpms_teste = "+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")";
    std::vector<std::string> memorias = {"SM", "ME"};
    std::size_t cpms_max = 3;
    // Lines sent at power-up and restart (the SIM line is fitted to the SIM's presence).
    std::vector<std::string> boot = {"RDY", "+CFUN: 1", "+CPIN: READY", "SMS Ready"};
    // An unsolicited line the family is known to send (scenarios put it inside replies).
    std::string urc = "+CIEV: 1,3";
    // The storage-full notification, when the family has one.
    std::string urc_cheia;
    bool v0 = false;       // ATV0 saved: numeric result codes until ATV1
    bool so_cr = false;    // lines end with CR alone (S4 set to CR)
    int arranque_ms = 0;   // input ignored this long after power-up (still booting)
    bool sem_smsc = false; // PDUs shown without the service-centre field
    int csms = 0;          // AT+CSMS? service; 1: a +CMT delivery waits for AT+CNMA
};

// padrao, wavecom, simcom, simcom3g, quectel, huawei, cinterion. Throws std::invalid_argument
// for another name.
Familia familia(std::string_view nome);
std::vector<std::string> nomes_de_familias();

} // namespace sms::sim
