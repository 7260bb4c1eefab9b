#include "config/deteccao.hpp"
#include "parse/linha_comando.hpp"
#include "plataforma/portas_usb.hpp"
#include "plataforma/processo.hpp"
#include "support/sysfs_falso.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sms {
namespace {

using config::ChipeiraDetectada;
using config::parse_port_lines;
using V = std::vector<std::string>;

TEST(Fnv1a64, KnownValues) {
    EXPECT_EQ(config::fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(config::fnv1a64_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(config::fnv1a64_hex("H0"), "09270807b5bb01e5"); // zero-padded to 16 digits
    EXPECT_EQ(config::fnv1a64_hex("foobar"), "85944171f73967e8");
}

TEST(ParsePortLines, GroupsByHubAndOrdersByChip) {
    const std::string out = "H1|C2|P2|COM8\n"
                            "H1|C1|P1|COM9\n"
                            "H0|C3|P3|COM3\n";
    const std::vector<ChipeiraDetectada> expected = {
        {config::fnv1a64_hex("H0"), V{"COM3"}},
        {config::fnv1a64_hex("H1"), V{"COM9", "COM8"}}, // by chip, not by port number
    };
    EXPECT_EQ(parse_port_lines(out), expected);
    // Carriage returns and spaces around the lines change nothing.
    EXPECT_EQ(parse_port_lines("  H1|C2|P2|COM8 \r\n\tH1|C1|P1|COM9\r\n H0|C3|P3|COM3  \r\n"),
              expected);
    // Nor does the order the lister printed them in, or a missing final line feed.
    EXPECT_EQ(parse_port_lines("H0|C3|P3|COM3\nH1|C1|P1|COM9\nH1|C2|P2|COM8"), expected);
}

TEST(ParsePortLines, DropsLinesThatAreNotPorts) {
    const std::string out = "H|C|P1|com4\n"  // lower case
                            "H|C|COM5\n"     // three fields
                            "H|C|P|X|COM6\n" // five fields
                            "H|C|P2|\n"      // no readable name
                            "H|C|P3|CO\n"    // too short
                            "H|C|P4| COM7\n" // fields are not trimmed one by one
                            "\n"
                            "Get-PnpDevice : erro\n" // PowerShell's own text
                            "H|C|P5|COM\n"           // "COM" alone begins with COM
                            "H|C|P6|COM10\n";
    EXPECT_EQ(parse_port_lines(out),
              (std::vector<ChipeiraDetectada>{{config::fnv1a64_hex("H"), V{"COM", "COM10"}}}));
}

TEST(ParsePortLines, EmptyHubFormsOneChipeiraWithTheEmptyTextKey) {
    auto r = parse_port_lines("|C1|P1|COM4\n|C2|P2|COM5\nH|C|P|COM6\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (ChipeiraDetectada{"cbf29ce484222325", V{"COM4", "COM5"}}));
    EXPECT_EQ(r[1].portas, V{"COM6"});
}

TEST(ParsePortLines, SortsByteWiseWithPrefixFirstAndKeepsDuplicates) {
    auto r = parse_port_lines("H|Cb|P|COM1\nH|C|P|COM2\nH|Ca|P|COM3\nH|C|P|COM2\n"
                              "H|\xc3\xa9|P|COM4\n"); // é sorts after ASCII
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].portas, (V{"COM2", "COM2", "COM3", "COM1", "COM4"}));
}

TEST(ParsePortLines, HubKeyIgnoresPortNumbersAndDiffersBetweenHubs) {
    auto a = parse_port_lines("USB\\HUB\\5&1|C1|P1|COM3\nUSB\\HUB\\5&2|C9|P9|COM4\n");
    auto b = parse_port_lines("USB\\HUB\\5&1|C1|P1|COM17\n");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].chave, b[0].chave);
    EXPECT_NE(a[0].chave, a[1].chave);
    EXPECT_EQ(a[0].chave, config::fnv1a64_hex("USB\\HUB\\5&1"));
}

TEST(ParsePortLines, GarbageIsSkippedWithoutCrash) {
    EXPECT_TRUE(parse_port_lines("").empty());
    EXPECT_TRUE(parse_port_lines("\n\n\r\n   \n").empty());
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        garbage += static_cast<char>((i * 37 + 11) % 256);
    }
    garbage += "|||\n\xff\xfe|\x80|\xc3|COM1\xff\n";
    auto r = parse_port_lines(garbage);
    // The one well-formed line survives, its invalid bytes replaced.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].chave, config::fnv1a64_hex("\xef\xbf\xbd\xef\xbf\xbd"));
    EXPECT_EQ(r[0].portas, V{"COM1\xef\xbf\xbd"});
}

TEST(ParsePortLines, UnicodeWhiteSpaceIsTrimmed) {
    // No-break space and ideographic space around the line.
    auto r = parse_port_lines("\xc2\xa0H|C|P|COM3\xe3\x80\x80\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (ChipeiraDetectada{config::fnv1a64_hex("H"), V{"COM3"}}));
}

TEST(PortCommandLine, SplitsBackIntoTheFourArguments) {
    // What CreateProcessW receives must give PowerShell exactly these four arguments.
    const V args = {"-NoProfile", "-NonInteractive", "-Command", std::string(os::kPortScript)};
    auto split = parse::split_windows_command_line(os::windows_command_line("powershell", args));
    V expected = {"powershell"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(split, expected);
}

TEST(SysfsDetection, TwoHubsPortsOutOfOrderForeignDeviceIgnored) {
    test::TempDir dir;
    test::FakeSysfs fs(dir / "sys");
    const std::string bus = "pci0000:00/0000:00:14.0/usb1";
    fs.usb_device(bus, "1d6b");
    for (const char* hub : {"1-3", "1-1"}) {
        fs.usb_device(bus + "/" + hub, "1a40");
    }
    // Hub 1-3: chips created out of order, ttys numbered against their chip order.
    fs.usb_device(bus + "/1-3/1-3.2", "04e2");
    fs.tty(bus + "/1-3/1-3.2", 0, "ttyUSB1", true);
    fs.usb_device(bus + "/1-3/1-3.1", "04e2");
    fs.tty(bus + "/1-3/1-3.1", 0, "ttyUSB9", true);
    fs.usb_device(bus + "/1-3/1-3.4", "04e2");
    fs.tty(bus + "/1-3/1-3.4", 0, "ttyUSB2", true);
    // Hub 1-1: one chip, plus a foreign adapter on the same hub.
    fs.usb_device(bus + "/1-1/1-1.1", "04e2");
    fs.tty(bus + "/1-1/1-1.1", 0, "ttyUSB5", true);
    fs.usb_device(bus + "/1-1/1-1.2", "10c4");
    fs.tty(bus + "/1-1/1-1.2", 0, "ttyUSB0", true);
    fs.virtual_tty("tty0");
    if (!fs.ok()) {
        GTEST_SKIP() << "no symlinks here";
    }
    auto r = parse_port_lines(os::list_usb_serial_ports_sysfs(fs.root()));
    const std::string d = "/sys/devices/" + bus;
    EXPECT_EQ(r, (std::vector<ChipeiraDetectada>{
                     {config::fnv1a64_hex(d + "/1-1"), V{"COM5"}},
                     {config::fnv1a64_hex(d + "/1-3"), V{"COM9", "COM1", "COM2"}},
                 }));
    // The key does not depend on where the tree is mounted.
    EXPECT_EQ(r[0].chave, config::fnv1a64_hex("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"));
}

TEST(DetectChipeiras, RunsWithoutChipeiras) {
    // Here there is no chipeira (and under Wine PowerShell prints nothing): an empty list.
    EXPECT_NO_FATAL_FAILURE((void)config::detect_chipeiras());
}

} // namespace
} // namespace sms
