#include "support/sysfs_falso.hpp"
#include "support/temp_dir.hpp"

#include <system_error>

namespace sms::test {

namespace fs = std::filesystem;

FakeSysfs::FakeSysfs(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "class" / "tty");
    fs::create_directories(root_ / "devices");
}

void FakeSysfs::link(const fs::path& target, const fs::path& where) {
    std::error_code ec;
    // Relative, as the kernel writes them.
    fs::create_directory_symlink(target.lexically_relative(where.parent_path()), where, ec);
    if (ec) {
        ok_ = false;
    }
}

void FakeSysfs::usb_device(const std::string& usb_path, const std::string& vendor) {
    auto dir = root_ / "devices" / usb_path;
    fs::create_directories(dir);
    write_all(dir / "idVendor", vendor + "\n");
}

void FakeSysfs::tty(const std::string& usb_path, int iface, const std::string& name,
                    bool usb_serial) {
    auto dev = root_ / "devices" / usb_path;
    auto iface_dir = dev / (dev.filename().string() + ":1." + std::to_string(iface));
    fs::create_directories(iface_dir);
    std::string number = std::to_string(iface);
    number.insert(number.begin(), '0'); // as the kernel prints it: two digits
    write_all(iface_dir / "bInterfaceNumber", number + "\n");
    fs::path device = usb_serial ? iface_dir / name : iface_dir;
    fs::path tty_dir = device / "tty" / name;
    fs::create_directories(tty_dir);
    link(device, tty_dir / "device");
    link(tty_dir, root_ / "class" / "tty" / name);
}

void FakeSysfs::virtual_tty(const std::string& name) {
    auto dir = root_ / "devices" / "virtual" / "tty" / name;
    fs::create_directories(dir);
    link(dir, root_ / "class" / "tty" / name);
}

void FakeSysfs::platform_tty(const std::string& name) {
    auto device = root_ / "devices" / "platform" / "serial8250";
    auto dir = device / "tty" / name;
    fs::create_directories(dir);
    link(device, dir / "device");
    link(dir, root_ / "class" / "tty" / name);
}

} // namespace sms::test
