#pragma once
// The chipeiras' USB serial ports as the platform reports them, one line per port:
// "hub|chip|port|name" (hub = parent of the serial chip, chip = parent of the port, port = the
// port's own device identifier, name = the port name such as COM7). Grouping and ordering
// are done above this layer, the same way for both platforms.
//
// Port names on Linux: the port task opens names, so the Linux stand-in names each tty the
// way the rest of the agent expects, "COM" and a number, and maps it back to its device:
//   /dev/ttyUSB<n>  <->  COM<n>          (usb-serial drivers)
//   /dev/ttyACM<n>  <->  COM<1000 + n>   (CDC ACM driver)
// A name that begins with "/" is a device path and opens as it is (fixed ports in
// config.json, pseudo-terminals in tests).

#include "plataforma/erro.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace sms::os {

// The PowerShell script run on Windows, byte for byte.
extern const std::string_view kPortScript;

// Windows: powershell (full path) -NoProfile -NonInteractive -Command <kPortScript>, standard
// output as printed (the exit status is not judged); the error is the OS's text when
// PowerShell cannot start, or the runner's when it ran past kPortScriptLimit or `stop` came.
// Linux: the sysfs walk below over /sys; never fails.
Result<std::string> list_chipeira_ports(std::stop_token stop = {});
inline constexpr std::chrono::seconds kPortScriptLimit{30};

// The Linux stand-in, with the sysfs root as a parameter: every tty under class/tty whose
// device is an interface of a USB device with idVendor 04e2 gives one line; hub, chip and
// port are sysfs paths written as "/sys/..." (whatever the root), the name as below (empty
// when the tty has no COM name, so the line is dropped above).
std::string list_usb_serial_ports_sysfs(const std::filesystem::path& sysfs_root);

// One chipeira tty's four fields (the lister's line), or nothing when `tty_name` is not a
// tty of a vendor 04e2 USB interface.
struct PortaUsb {
    std::string hub, chip, port, name;
};
std::optional<PortaUsb> usb_serial_port_sysfs(const std::filesystem::path& sysfs_root,
                                              std::string_view tty_name);

// ttyUSB<n> -> COM<n>, ttyACM<n> -> COM<1000+n>; nothing for other ttys.
std::optional<std::string> com_name_for_tty(std::string_view tty);

// What opens a port name. Windows: \\.\<name> (a name already starting with \\ as is).
// POSIX: a name starting with "/" as is; COM<n> -> /dev/ttyUSB<n> below 1000, else
// /dev/ttyACM<n-1000>; any other name -> /dev/<name>.
std::filesystem::path serial_device_path(std::string_view port_name);

} // namespace sms::os
