#include "plataforma/arquivos.hpp"
#include "plataforma/portas_pnp.hpp"
#include "plataforma/portas_usb.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/programas.hpp"
#include "plataforma/registro.hpp"

#include <atomic>
#include <vector>

namespace sms::os {

Result<std::string> list_chipeira_ports(std::stop_token stop) {
    // The configuration manager answers in microseconds; starting PowerShell every 15 s costs
    // about a second of CPU each time, so it is only the way out when the native call fails.
    auto native = list_pnp_port_lines();
    if (native) {
        return native;
    }
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
        log::config().warn("detecção de portas pelo Windows falhou ({}); usando o PowerShell",
                           native.error().message);
    }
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
