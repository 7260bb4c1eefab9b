#pragma once
// What a module says it supports (the "=?" test commands), and the settings chosen from it.
// Modules of different families list different ranges; the agent picks from what is listed
// instead of sending one fixed line that some of them refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::parse {

// The values of one parenthesised list: "(0-2)", "(0,1,3)", "(1)", a bare "0".
using Valores = std::vector<std::uint32_t>;

// `+CNMI: (0-3),(0-3),(0,2,3),(0-2),(1)`: one list per parameter (mode, mt, bm, ds, bfr).
// nullopt when the reply has no +CNMI: line or a list cannot be read.
std::optional<std::vector<Valores>> parse_cnmi_test(const std::vector<std::string>& lines);

// The AT+CNMI arguments ("2,1,0,0,0") that store new messages and announce them by index:
// mode 2, else 3, else 1; mt 1; bm, ds and bfr 0 when listed, else the lowest listed. nullopt
// when the module lists no such mode or no mt 1: it cannot announce stored messages.
std::optional<std::string> choose_cnmi(const std::vector<Valores>& listas);

// `+CPMS: ("SM","ME"),("SM","ME"),("SM","ME")` or Wavecom's `+CPMS: (("SM","BM","SR"),("SM"))`:
// the storages of each settable parameter, in order. nullopt without a +CPMS: line or lists.
std::optional<std::vector<std::vector<std::string>>>
parse_cpms_test(const std::vector<std::string>& lines);

// The storages to set, one per listed parameter: the read storage "SM" when listed, else "ME",
// else "MT", else the first listed; every other parameter the same as the read storage when
// listed there, else by the same preference. Empty when nothing is listed.
std::vector<std::string> choose_cpms(const std::vector<std::vector<std::string>>& listas);

// `AT+CPMS="SM","SM"` for the storages chosen.
std::string cpms_command(const std::vector<std::string>& memorias);

// `+CNMI: 2,1,0,0,0` (AT+CNMI?): the numbers in order; nullopt without the line.
std::optional<Valores> parse_cnmi_read(const std::vector<std::string>& lines);

// `+CSMS: 1,1,1,1` (AT+CSMS?): the message service; 1 means +CMT must be acknowledged.
std::optional<std::uint32_t> parse_csms_service(const std::vector<std::string>& lines);

// Used and total of the storage new messages go to, from `+CPMS: "SM",30,30,"SM",30,30,...`
// (AT+CPMS?): the third storage when listed, else the first.
struct Ocupacao {
    std::uint32_t usadas = 0;
    std::uint32_t total = 0;
    bool operator==(const Ocupacao&) const = default;
};
std::optional<Ocupacao> parse_cpms_read(const std::vector<std::string>& lines);

} // namespace sms::parse
