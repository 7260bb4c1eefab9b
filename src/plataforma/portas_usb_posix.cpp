#include "plataforma/portas_usb.hpp"

namespace sms::os {

Result<std::string> list_chipeira_ports(std::stop_token) {
    return list_usb_serial_ports_sysfs("/sys");
}

std::filesystem::path serial_device_path(std::string_view port_name) {
    if (port_name.starts_with("/")) {
        return std::filesystem::path(std::string(port_name));
    }
    if (port_name.starts_with("COM") && port_name.size() > 3 &&
        port_name.substr(3).find_first_not_of("0123456789") == std::string_view::npos &&
        port_name.size() <= 12) {
        unsigned long n = std::stoul(std::string(port_name.substr(3)));
        if (n < 1000) {
            return "/dev/ttyUSB" + std::to_string(n);
        }
        return "/dev/ttyACM" + std::to_string(n - 1000);
    }
    return std::filesystem::path("/dev") / std::string(port_name);
}

} // namespace sms::os
