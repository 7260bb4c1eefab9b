// The stable names udev gives the chipeiras' ports: the chipeira's key as detection computes
// it and the module's hub port, both unchanged when the ttys are numbered anew.
#include "config/deteccao.hpp"
#include "plataforma/portas_usb.hpp"
#include "support/sysfs_falso.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace sms::config {
namespace {

const std::string kBus = "pci0000:00/0000:00:14.0/usb1";

// A four-port chipeira behind hub 1-2; `ttys` are the tty names of ports 1..4 this boot.
void chipeira(test::FakeSysfs& fs, const std::vector<std::string>& ttys) {
    fs.usb_device(kBus, "1d6b");
    fs.usb_device(kBus + "/1-2", "1a40");
    for (size_t i = 0; i < ttys.size(); ++i) {
        const std::string chip = kBus + "/1-2/1-2." + std::to_string(i + 1);
        fs.usb_device(chip, "04e2");
        fs.tty(chip, 0, ttys[i], true);
    }
}

TEST(NomeEstavel, KeyOfDetectionAndTheHubPortWhateverTheTtyNumbers) {
    test::TempDir a_dir, b_dir;
    test::FakeSysfs a(a_dir / "sys"), b(b_dir / "sys");
    chipeira(a, {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"});
    chipeira(b, {"ttyUSB7", "ttyUSB4", "ttyUSB9", "ttyUSB5"}); // another boot, other numbers
    if (!a.ok() || !b.ok()) {
        GTEST_SKIP() << "no symlinks here";
    }
    const auto detected = parse_port_lines(os::list_usb_serial_ports_sysfs(a.root()));
    ASSERT_EQ(detected.size(), 1u);
    const std::string chave = detected[0].chave;
    EXPECT_EQ(chave, fnv1a64_hex("/sys/devices/" + kBus + "/1-2"));

    struct Caso {
        const test::FakeSysfs& fs;
        const char* tty;
        unsigned slot;
    };
    for (const auto& c : {Caso{a, "ttyUSB0", 1}, Caso{a, "ttyUSB3", 4}, Caso{b, "ttyUSB7", 1},
                          Caso{b, "ttyUSB9", 3}, Caso{b, "ttyUSB5", 4}}) {
        EXPECT_EQ(stable_port_name(c.fs.root(), c.tty), (NomeEstavel{chave, c.slot})) << c.tty;
    }
}

TEST(NomeEstavel, OtherTtysGetNone) {
    test::TempDir dir;
    test::FakeSysfs fs(dir / "sys");
    fs.usb_device(kBus, "1d6b");
    fs.usb_device(kBus + "/1-3", "0403"); // another maker's adapter
    fs.tty(kBus + "/1-3", 0, "ttyUSB0", true);
    fs.usb_device(kBus + "/1-4", "04e2"); // a chip on the root hub's port 4 (CDC ACM)
    fs.tty(kBus + "/1-4", 0, "ttyACM0", false);
    fs.virtual_tty("tty1");
    fs.platform_tty("ttyS0");
    if (!fs.ok()) {
        GTEST_SKIP() << "no symlinks here";
    }
    for (const char* tty : {"ttyUSB0", "tty1", "ttyS0", "ttyUSB9", "", "../tty1"}) {
        EXPECT_EQ(stable_port_name(fs.root(), tty), std::nullopt) << tty;
    }
    EXPECT_EQ(stable_port_name(fs.root(), "ttyACM0"),
              (NomeEstavel{fnv1a64_hex("/sys/devices/" + kBus), 4}));
}

} // namespace
} // namespace sms::config
