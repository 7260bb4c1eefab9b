// The tty's write as OS call sequences, on a fake clock. From the references: tcdrain "shall
// block until all output written to the object referred to by fildes is transmitted" (POSIX,
// tcdrain) with nothing to bound it, so the write never calls it; TIOCOUTQ gets "the number of
// bytes in the output buffer" (Linux ioctl_tty(2), formerly tty_ioctl(4)), which the write
// looks at instead, until a deadline; tcflush with TCOFLUSH discards "data written ... but not
// transmitted" (POSIX, tcflush).
#include "plataforma/serial_posix.hpp"
#include "plataforma/sistema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace sms::os {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one poll for POLLOUT sees: writable at once, or nothing for its whole limit.
struct Espera {
    bool pronto = true;
    int error = 0;
};

struct Tty {
    std::vector<std::string> calls{};
    std::deque<EscritaTty> writes{};     // each write(2), then `write_after`
    EscritaTty write_after{0, SIZE_MAX}; // by default it takes all it is given
    std::deque<Espera> polls{};          // each poll, then `poll_after`
    Espera poll_after{};
    std::deque<std::pair<int, int>> queues{}; // each TIOCOUTQ, then `queue_after`
    std::pair<int, int> queue_after{0, 0};
    Clock::time_point t{};

    template <class T> static T next(std::deque<T>& script, const T& after) {
        if (script.empty()) {
            return after;
        }
        T v = script.front();
        script.pop_front();
        return v;
    }

    // A write that would never end fails the test instead of hanging it.
    void call(std::string name) {
        if (calls.size() > 10000) {
            throw std::runtime_error("the write is still going: " + name);
        }
        calls.push_back(std::move(name));
    }

    ChamadasTty chamadas() {
        ChamadasTty c;
        c.write_some = [this](std::string_view bytes) {
            call("write " + std::string(bytes));
            EscritaTty w = next(writes, write_after);
            w.done = std::min(w.done, bytes.size());
            return w;
        };
        c.wait_writable = [this](std::chrono::milliseconds limit) {
            call("poll POLLOUT " + std::to_string(limit.count()));
            const Espera e = next(polls, poll_after);
            if (!e.pronto) {
                t += limit;
            }
            return e.error;
        };
        c.out_queue = [this] {
            call("TIOCOUTQ");
            return next(queues, queue_after);
        };
        c.flush_output = [this] { call("tcflush TCOFLUSH"); };
        c.now = [this] { return t; };
        c.sleep = [this](std::chrono::milliseconds d) {
            call("sleep " + std::to_string(d.count()));
            t += d;
        };
        return c;
    }
};

TEST(SerialPosixWrite, SendsEverythingWithinTheDeadlineAndNeverWaitsBeyondIt) {
    const std::string q = "TIOCOUTQ";
    const std::string flush = "tcflush TCOFLUSH";
    struct Case {
        const char* name;
        std::string bytes;
        Tty tty;
        std::chrono::milliseconds limit;
        int error; // 0: the write succeeds
        std::vector<std::string> calls;
    } cases[] = {
        {"taken at once, sent after a few looks at the queue",
         "AT+CSQ\r",
         {.queues = {{0, 7}, {0, 2}, {0, 0}}},
         1000ms,
         0,
         {"write AT+CSQ\r", q, "sleep 5", q, "sleep 5", q}},
        // A driver that took some bytes is offered the rest at once, without a poll.
        {"taken in pieces",
         "AT+CSQ\r",
         {.writes = {{0, 3}, {0, 2}, {0, 2}}},
         1000ms,
         0,
         {"write AT+CSQ\r", "write CSQ\r", "write Q\r", q}},
        {"output full, then POLLOUT",
         "AT+CSQ\r",
         {.writes = {{0, 3}, {EAGAIN, 0}}, .polls = {{true, 0}}},
         1000ms,
         0,
         {"write AT+CSQ\r", "write CSQ\r", "poll POLLOUT 1000", "write CSQ\r", q}},
        {"a write cut by a signal is made again",
         "AT\r",
         {.writes = {{EINTR, 0}}},
         1000ms,
         0,
         {"write AT\r", "write AT\r", q}},
        // The poll waits out all the time left; the next write still finds the output full.
        {"output never accepted",
         "AT\r",
         {.write_after = {EAGAIN, 0}, .poll_after = {false, 0}},
         250ms,
         ETIMEDOUT,
         {"write AT\r", "poll POLLOUT 250", "write AT\r", flush}},
        {"part taken, the rest never",
         "AT+CSQ\r",
         {.writes = {{0, 3}}, .write_after = {EAGAIN, 0}, .poll_after = {false, 0}},
         250ms,
         ETIMEDOUT,
         {"write AT+CSQ\r", "write CSQ\r", "poll POLLOUT 250", "write CSQ\r", flush}},
        // Bulk OUT transfers that never complete: the driver's count never reaches 0.
        {"the queue never empties",
         "AT\r",
         {.queue_after = {0, 3}},
         20ms,
         ETIMEDOUT,
         {"write AT\r", q, "sleep 5", q, "sleep 5", q, "sleep 5", q, "sleep 5", q, flush}},
        {"an interrupted look at the queue is made again",
         "AT\r",
         {.queues = {{EINTR, 0}}},
         1000ms,
         0,
         {"write AT\r", q, "sleep 5", q}},
        // A tty that cannot count its output: taken as sent.
        {"TIOCOUTQ not supported (ENOTTY)",
         "AT\r",
         {.queues = {{ENOTTY, 0}}, .queue_after = {0, 3}},
         1000ms,
         0,
         {"write AT\r", q}},
        {"TIOCOUTQ not supported (EINVAL)",
         "AT\r",
         {.queues = {{EINVAL, 0}}, .queue_after = {0, 3}},
         1000ms,
         0,
         {"write AT\r", q}},
        // A device that went away: its own error at once, and nothing flushed.
        {"the write fails", "AT\r", {.writes = {{EIO, 0}}}, 1000ms, EIO, {"write AT\r"}},
        {"the poll sees a hang-up",
         "AT\r",
         {.writes = {{EAGAIN, 0}}, .polls = {{true, EIO}}},
         1000ms,
         EIO,
         {"write AT\r", "poll POLLOUT 1000"}},
        {"TIOCOUTQ fails", "AT\r", {.queues = {{EIO, 0}}}, 1000ms, EIO, {"write AT\r", q}},
    };
    for (auto& c : cases) {
        Tty& tty = c.tty;
        const auto deadline = tty.t + c.limit;
        Result<> r;
        try {
            r = write_with(c.bytes, deadline, tty.chamadas());
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(tty.calls, c.calls) << c.name;
        if (c.error == 0) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message, error_text(static_cast<unsigned long>(c.error))) << c.name;
        EXPECT_EQ(r.error().codigo_so, static_cast<unsigned long>(c.error)) << c.name;
        if (c.error == ETIMEDOUT) {
            EXPECT_EQ(tty.t, deadline) << c.name << ": given up at the deadline, not after";
        }
    }
}

// The same rule as the COM port's: the time on the wire plus a second.
TEST(SerialPosixWrite, TheDeadlineGrowsWithTheBytesOnTheWire) {
    EXPECT_EQ(write_limit(0, 115200), 1000ms);
    EXPECT_EQ(write_limit(960, 9600), 2000ms);
    EXPECT_EQ(write_limit(400, 115200), 1034ms);
}

} // namespace
} // namespace sms::os
