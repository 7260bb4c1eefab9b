#include "plataforma/portas_pnp.hpp"

namespace sms::os {

namespace {

constexpr std::string_view kChipeiraPrefix = "USB\\VID_04E2";

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool is_chipeira_port(std::string_view instance_id) {
    if (instance_id.size() < kChipeiraPrefix.size()) {
        return false;
    }
    for (size_t i = 0; i < kChipeiraPrefix.size(); ++i) {
        if (ascii_upper(instance_id[i]) != kChipeiraPrefix[i]) {
            return false;
        }
    }
    return true;
}

Result<std::string> pnp_port_lines(PnpApi& api) {
    auto ports = api.present_ports();
    if (!ports) {
        return fail(ports.error());
    }
    std::string out;
    for (const auto& port : *ports) {
        if (!is_chipeira_port(port.instance_id)) {
            continue;
        }
        // As in the script: the hub is asked of the chip's id, so no chip text, no hub text.
        std::string chip;
        std::string hub;
        if (auto chip_node = api.parent(port.node)) {
            chip = api.device_id(*chip_node).value_or("");
            if (!chip.empty()) {
                if (auto hub_node = api.parent(*chip_node)) {
                    hub = api.device_id(*hub_node).value_or("");
                }
            }
        }
        out += hub + "|" + chip + "|" + port.instance_id + "|" + api.port_name(port).value_or("") +
               "\n";
    }
    return out;
}

} // namespace sms::os
