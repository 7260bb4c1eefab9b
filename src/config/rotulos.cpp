#include "config/rotulos.hpp"

#include <algorithm>
#include <limits>

namespace sms::config {

std::optional<std::uint64_t> com_number(std::string_view port_name) {
    if (!port_name.starts_with("COM") || port_name.size() == 3) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : port_name.substr(3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            return std::nullopt;
        }
        n = n * 10 + d;
    }
    return n;
}

std::string chipeira_label(std::string_view chave, std::span<const std::string> port_names) {
    std::optional<std::uint64_t> lo, hi;
    for (const auto& name : port_names) {
        if (auto n = com_number(name)) {
            lo = lo ? std::min(*lo, *n) : *n;
            hi = hi ? std::max(*hi, *n) : *n;
        }
    }
    if (!lo) {
        return std::string(chave);
    }
    return "COM" + std::to_string(*lo) + " a COM" + std::to_string(*hi);
}

std::string_view port_status(bool conectada, bool simPronto, std::optional<std::uint32_t> creg) {
    if (!conectada) {
        return "Desconectado";
    }
    if (!simPronto) {
        return "Sem chip";
    }
    if (creg && (*creg == 1 || *creg == 5)) {
        return "Online";
    }
    return "Offline";
}

} // namespace sms::config
