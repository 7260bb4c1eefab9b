#include "plataforma/arquivos.hpp"
#include "plataforma/portas_usb.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/programas.hpp"

#include <vector>

namespace sms::os {

Result<std::string> list_chipeira_ports(std::stop_token stop) {
    const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-Command",
                                           std::string(kPortScript)};
    auto r = run_process_limited(system_program(Programa::PowerShell), args,
                                 {kPortScriptLimit, std::move(stop)});
    if (!r) {
        return fail(r.error());
    }
    return std::move(r->output);
}

std::filesystem::path serial_device_path(std::string_view port_name) {
    if (port_name.starts_with("\\\\")) {
        return path_from_utf8(port_name);
    }
    // \\.\ reaches COM10 and above too, which the bare name does not.
    return path_from_utf8("\\\\.\\" + std::string(port_name));
}

} // namespace sms::os
