// The serial layer over the simulator's pseudo-terminals: the real termios code end to end.
#include "plataforma/serial.hpp"
#include "plataforma/sistema.hpp"
#include "support/temp_dir.hpp"

#include "simulador.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>

namespace sms::os {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Reads until `want` shows up or about 3 s pass.
std::string read_until(PortaSerial& port, std::string_view want) {
    std::string got;
    char buf[PortaSerial::kMaxLeitura];
    for (int i = 0; i < 30 && got.find(want) == std::string::npos; ++i) {
        auto n = port.read(buf);
        if (!n) {
            ADD_FAILURE() << n.error().message;
            break;
        }
        got.append(buf, *n);
    }
    return got;
}

class SerialTest : public ::testing::Test {
protected:
    test::TempDir dir;
    sim::Simulador simulador{1, dir / "links"};
    std::string link() { return simulador.modulo(1).link().string(); }
};

TEST_F(SerialTest, OpensPtyWithoutModemLinesAndTalks) {
    auto port = PortaSerial::open(link(), 115200); // DTR/RTS fail with ENOTTY on a pty
    ASSERT_TRUE(port.has_value()) << port.error().message;
    ASSERT_TRUE(port->write("AT\r").has_value());
    EXPECT_THAT(read_until(*port, "OK\r\n"), HasSubstr("AT\r\r\nOK\r\n"));
    ASSERT_TRUE(simulador.modulo(1).wait_for("AT", 2s));
}

TEST_F(SerialTest, QuietPortReadsNothing) {
    auto port = PortaSerial::open(link(), 9600);
    ASSERT_TRUE(port.has_value()) << port.error().message;
    char buf[64];
    auto n = port->read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().message;
    EXPECT_EQ(*n, 0u);
}

TEST_F(SerialTest, ReadTakesAtMost512Bytes) {
    auto port = PortaSerial::open(link(), 115200);
    ASSERT_TRUE(port.has_value());
    simulador.modulo(1).send_raw(std::string(3000, 'z'));
    char buf[4096];
    std::size_t total = 0;
    for (int i = 0; i < 40 && total < 3000; ++i) {
        auto n = port->read(buf);
        ASSERT_TRUE(n.has_value());
        EXPECT_LE(*n, 512u);
        total += *n;
    }
    EXPECT_EQ(total, 3000u);
}

TEST_F(SerialTest, OpenFailuresCarryTheOsText) {
    auto missing = PortaSerial::open((dir / "nada").string(), 115200);
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error().message, HasSubstr("No such file or directory"));

    auto bad_baud = PortaSerial::open(link(), 12345);
    ASSERT_FALSE(bad_baud.has_value());
    EXPECT_THAT(bad_baud.error().message, HasSubstr("12345"));
}

TEST_F(SerialTest, ExclusiveWhileOpenAndReleasedOnDestruction) {
    {
        auto first = PortaSerial::open(link(), 115200);
        ASSERT_TRUE(first.has_value());
        auto second = PortaSerial::open(link(), 115200);
        ASSERT_FALSE(second.has_value());
        EXPECT_FALSE(second.error().message.empty());
        PortaSerial moved = std::move(*first); // the move keeps it open
        EXPECT_TRUE(moved.is_open());
        EXPECT_FALSE(PortaSerial::open(link(), 115200).has_value());
    }
    EXPECT_TRUE(PortaSerial::open(link(), 115200).has_value());
}

TEST_F(SerialTest, UnplugFailsReadsAndWritesReplugOpensAgain) {
    auto port = PortaSerial::open(link(), 115200);
    ASSERT_TRUE(port.has_value());
    simulador.modulo(1).unplug();
    char buf[64];
    auto n = port->read(buf);
    ASSERT_FALSE(n.has_value());
    EXPECT_THAT(n.error().message, HasSubstr("os error"));
    EXPECT_FALSE(port->write("AT\r").has_value());
    EXPECT_FALSE(PortaSerial::open(link(), 115200).has_value()); // nothing behind the name

    simulador.modulo(1).replug();
    auto again = PortaSerial::open(link(), 115200);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    ASSERT_TRUE(again->write("AT\r").has_value());
    EXPECT_THAT(read_until(*again, "OK\r\n"), HasSubstr("OK\r\n"));
}

// The rest between polls: bytes, a stop and an unplug each end a wait an hour long.
TEST_F(SerialTest, WaitReadableEndsOnBytesStopAndUnplug) {
    auto port = PortaSerial::open(link(), 115200);
    ASSERT_TRUE(port.has_value()) << port.error().message;
    std::stop_source never;
    auto quiet = port->wait_readable(20ms, never.get_token());
    ASSERT_TRUE(quiet.has_value()) << quiet.error().message;
    EXPECT_FALSE(*quiet);

    ASSERT_TRUE(port->write("AT\r").has_value());
    auto bytes = port->wait_readable(1h, never.get_token());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_TRUE(*bytes);
    EXPECT_THAT(read_until(*port, "OK\r\n"), HasSubstr("OK\r\n"));

    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    auto stopped = port->wait_readable(1h, stop.get_token());
    stopper.join();
    ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
    EXPECT_FALSE(*stopped);
    // A stop already requested does not wait at all.
    auto again = port->wait_readable(1h, stop.get_token());
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);

    std::thread unplug([&] {
        std::this_thread::sleep_for(20ms);
        simulador.modulo(1).unplug();
    });
    auto gone = port->wait_readable(1h, never.get_token());
    unplug.join();
    ASSERT_TRUE(gone.has_value()) << gone.error().message;
    EXPECT_TRUE(*gone); // the read tells what happened
    char buf[64];
    auto n = port->read_ready(buf);
    ASSERT_FALSE(n.has_value());
    EXPECT_THAT(n.error().message, HasSubstr("os error"));
}

// A device that takes nothing: the other end of a pty that never reads. The write gives up at
// its deadline (about 2 s for these bytes at this rate) instead of waiting for room forever.
TEST(SerialPty, AWriteNobodyTakesFailsWithTheTimeout) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << last_error_text();
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    {
        auto port = PortaSerial::open(slave, 921600);
        ASSERT_TRUE(port.has_value()) << port.error().message;
        // More than a pty holds unread (its buffers are some tens of KiB).
        auto w = port->write(std::string(128 * 1024, 'x'));
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().message, error_text(ETIMEDOUT));
    }
    ::close(master);
}

} // namespace
} // namespace sms::os
