#include "plataforma/portas_usb.hpp"
#include "support/sysfs_falso.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

namespace sms {
namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

std::uint64_t fnv(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : s) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return h;
}

TEST(PortScript, IsTheExactScript) {
    const auto s = os::kPortScript;
    EXPECT_EQ(s.size(), 486u);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 8);
    EXPECT_EQ(s.find('\r'), std::string_view::npos);
    EXPECT_TRUE(s.starts_with("\n$ErrorActionPreference = 'SilentlyContinue'\n"));
    EXPECT_TRUE(s.ends_with("\n  \"$hub|$chip|$($_.InstanceId)|$com\"\n}\n"));
    EXPECT_NE(s.find("\"HKLM:\\SYSTEM\\CurrentControlSet\\Enum\\$($_.InstanceId)\\Device "
                     "Parameters\").PortName\n"),
              std::string_view::npos);
    // Any other change of a byte shows here.
    EXPECT_EQ(fnv(s), 0xf22041d536b51598ULL);
}

TEST(ComNames, TtyToComAndBack) {
    struct Case {
        const char* tty;
        const char* com;
    } cases[] = {{"ttyUSB0", "COM0"},    {"ttyUSB12", "COM12"},  {"ttyUSB999", "COM999"},
                 {"ttyACM0", "COM1000"}, {"ttyACM3", "COM1003"}, {"ttyUSB1000", nullptr},
                 {"ttyS0", nullptr},     {"ttyUSB", nullptr},    {"ttyUSBx", nullptr},
                 {"ttyACM-1", nullptr}};
    for (const auto& c : cases) {
        auto name = os::com_name_for_tty(c.tty);
        if (c.com == nullptr) {
            EXPECT_FALSE(name) << c.tty;
            continue;
        }
        ASSERT_TRUE(name) << c.tty;
        EXPECT_EQ(*name, c.com);
        if (!kWindows) {
            EXPECT_EQ(os::serial_device_path(*name), std::filesystem::path("/dev") / c.tty);
        }
    }
}

TEST(SerialDevicePath, ExplicitPathsAndWindowsNames) {
    if (kWindows) {
        EXPECT_EQ(os::serial_device_path("COM7"), std::filesystem::path(L"\\\\.\\COM7"));
        EXPECT_EQ(os::serial_device_path("COM12"), std::filesystem::path(L"\\\\.\\COM12"));
        EXPECT_EQ(os::serial_device_path("\\\\.\\COM3"), std::filesystem::path(L"\\\\.\\COM3"));
    } else {
        EXPECT_EQ(os::serial_device_path("/dev/pts/7"), "/dev/pts/7");
        EXPECT_EQ(os::serial_device_path("ttyS0"), "/dev/ttyS0");
        EXPECT_EQ(os::serial_device_path("COM7"), "/dev/ttyUSB7");
    }
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        out.push_back(l);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SysfsLister, ChipeiraTtysWithHubChipPortAndName) {
    test::TempDir dir;
    test::FakeSysfs fs(dir / "sys");
    const std::string bus = "pci0000:00/0000:00:14.0/usb1";
    fs.usb_device(bus, "1d6b");
    fs.usb_device(bus + "/1-2", "1a40"); // the chipeira's internal hub
    fs.usb_device(bus + "/1-2/1-2.1", "04e2");
    fs.usb_device(bus + "/1-2/1-2.2", "04E2"); // upper case in the file is the same vendor
    fs.tty(bus + "/1-2/1-2.2", 0, "ttyUSB4", true);
    fs.tty(bus + "/1-2/1-2.1", 0, "ttyUSB7", true);
    fs.usb_device(bus + "/1-3", "0403"); // another maker's adapter
    fs.tty(bus + "/1-3", 0, "ttyUSB0", true);
    fs.usb_device(bus + "/1-4", "04e2"); // a chip straight on the root port, CDC ACM
    fs.tty(bus + "/1-4", 0, "ttyACM2", false);
    fs.virtual_tty("tty1");
    fs.platform_tty("ttyS0");
    if (!fs.ok()) {
        GTEST_SKIP() << "no symlinks here";
    }
    const std::string d = "/sys/devices/" + bus;
    EXPECT_EQ(sorted_lines(os::list_usb_serial_ports_sysfs(fs.root())),
              (std::vector<std::string>{
                  d + "/1-2|" + d + "/1-2/1-2.1|" + d + "/1-2/1-2.1/1-2.1:1.0/ttyUSB7|COM7",
                  d + "/1-2|" + d + "/1-2/1-2.2|" + d + "/1-2/1-2.2/1-2.2:1.0/ttyUSB4|COM4",
                  d + "|" + d + "/1-4|" + d + "/1-4/1-4:1.0|COM1002",
              }));
}

TEST(ListChipeiraPorts, TheListerStarts) {
    // Windows: PowerShell is found and run (under Wine a stub that prints nothing).
    auto r = os::list_chipeira_ports();
    ASSERT_TRUE(r) << r.error().message;
}

TEST(SysfsLister, MissingTreeGivesNothing) {
    test::TempDir dir;
    EXPECT_EQ(os::list_usb_serial_ports_sysfs(dir / "nada"), "");
}

} // namespace
} // namespace sms
