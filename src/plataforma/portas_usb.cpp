#include "plataforma/portas_usb.hpp"
#include "plataforma/arquivos.hpp"

#include <charconv>
#include <system_error>

namespace sms::os {

// A line feed, then seven lines each ended by a line feed; no carriage returns.
const std::string_view kPortScript = R"ps(
$ErrorActionPreference = 'SilentlyContinue'
Get-PnpDevice -PresentOnly -Class Ports | Where-Object InstanceId -like 'USB\VID_04E2*' | ForEach-Object {
  $chip = (Get-PnpDeviceProperty -InstanceId $_.InstanceId -KeyName DEVPKEY_Device_Parent).Data
  $hub  = (Get-PnpDeviceProperty -InstanceId $chip -KeyName DEVPKEY_Device_Parent).Data
  $com  = (Get-ItemProperty "HKLM:\SYSTEM\CurrentControlSet\Enum\$($_.InstanceId)\Device Parameters").PortName
  "$hub|$chip|$($_.InstanceId)|$com"
}
)ps";

namespace {

constexpr unsigned kAcmBase = 1000;

std::optional<unsigned> number_after(std::string_view s, std::string_view prefix) {
    if (!s.starts_with(prefix) || s.size() == prefix.size()) {
        return std::nullopt;
    }
    s.remove_prefix(prefix.size());
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    unsigned n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return n;
}

std::string trimmed_file(const std::filesystem::path& p) {
    auto text = read_file(p);
    if (!text) {
        return {};
    }
    std::string s = *text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

bool is_usb_device(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "idVendor", ec);
}

bool is_usb_interface(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "bInterfaceNumber", ec);
}

// "/sys/<path relative to the root>", so the texts (and the keys hashed from them) do not
// depend on where the tree is mounted.
std::string sysfs_text(const std::filesystem::path& root, const std::filesystem::path& p) {
    auto rel = p.lexically_relative(root);
    if (rel.empty() || rel.native().starts_with(std::filesystem::path("..").native())) {
        return {};
    }
    const std::u8string generic = rel.generic_u8string();
    return "/sys/" + std::string(generic.begin(), generic.end());
}

bool lower_hex_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != b[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> com_name_for_tty(std::string_view tty) {
    if (auto n = number_after(tty, "ttyUSB"); n && *n < kAcmBase) {
        return "COM" + std::to_string(*n);
    }
    if (auto n = number_after(tty, "ttyACM")) {
        return "COM" + std::to_string(kAcmBase + *n);
    }
    return std::nullopt;
}

std::optional<PortaUsb> usb_serial_port_sysfs(const std::filesystem::path& sysfs_root,
                                              std::string_view tty_name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(sysfs_root, ec);
    if (ec || tty_name.empty() || tty_name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string tty(tty_name);
    // Virtual terminals have no "device" link; USB ones lead into the devices tree.
    fs::path dev = fs::canonical(root / "class" / "tty" / tty / "device", ec);
    if (ec) {
        return std::nullopt;
    }
    // usb-serial: device = the port under the interface; CDC ACM: device = the interface.
    fs::path iface = dev;
    while (!is_usb_interface(iface) && iface.has_relative_path() && iface != root) {
        iface = iface.parent_path();
    }
    if (!is_usb_interface(iface)) {
        return std::nullopt;
    }
    fs::path chip = iface.parent_path();
    if (!is_usb_device(chip) || !lower_hex_equal(trimmed_file(chip / "idVendor"), "04e2")) {
        return std::nullopt;
    }
    fs::path hub = chip.parent_path();
    return PortaUsb{is_usb_device(hub) ? sysfs_text(root, hub) : std::string(),
                    sysfs_text(root, chip), sysfs_text(root, dev),
                    com_name_for_tty(tty).value_or("")};
}

std::string list_usb_serial_ports_sysfs(const std::filesystem::path& sysfs_root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(sysfs_root, ec);
    if (ec) {
        return {};
    }
    std::string out;
    fs::directory_iterator it(root / "class" / "tty", ec);
    if (ec) {
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        if (auto p = usb_serial_port_sysfs(root, path_to_utf8(it->path().filename()))) {
            out += p->hub + "|" + p->chip + "|" + p->port + "|" + p->name + "\n";
        }
    }
    return out;
}

} // namespace sms::os
