#pragma once
// A small fake sysfs tree for the Linux port lister: USB hubs, serial chips and their ttys,
// laid out as the kernel does (class/tty/<tty>/device leading into the devices tree).

#include <filesystem>
#include <string>

namespace sms::test {

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }

    // A USB device (hub or chip) at devices/<usb_path>, e.g. "pci0000:00/usb1/1-2/1-2.1".
    void usb_device(const std::string& usb_path, const std::string& vendor);
    // A tty behind interface <usb_path>:1.<iface>. usb_serial: the tty's device is a port
    // node below the interface (ttyUSB); otherwise the interface itself (ttyACM).
    void tty(const std::string& usb_path, int iface, const std::string& name, bool usb_serial);
    // A tty without a device link (virtual consoles), or with one outside USB.
    void virtual_tty(const std::string& name);
    void platform_tty(const std::string& name);

    // False where the file system refuses symlinks (tests skip then).
    bool ok() const { return ok_; }

private:
    void link(const std::filesystem::path& target, const std::filesystem::path& where);
    std::filesystem::path root_;
    bool ok_ = true;
};

} // namespace sms::test
