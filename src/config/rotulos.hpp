#pragma once
// Display rules shared by the state file and the panel's slot map, so both always agree.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sms::config {

// The number of a port named "COM" followed by decimal digits only (COM12 -> 12); nothing
// for any other name (com4, COM, COM1a, /dev/pts/3) or a number too large to hold.
std::optional<std::uint64_t> com_number(std::string_view port_name);

// "COM{} a COM{}" with the smallest and largest COM number among the port names (the same
// number twice for one such port); the chipeira key when no name has a COM number.
std::string chipeira_label(std::string_view chave, std::span<const std::string> port_names);

// A slot's status text: "Desconectado" when the port is not open, else "Sem chip" when the
// SIM is not ready, else "Online" when registered at home (1) or roaming (5), else "Offline".
std::string_view port_status(bool conectada, bool simPronto, std::optional<std::uint32_t> creg);

} // namespace sms::config
