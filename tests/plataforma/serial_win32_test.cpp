// The COM port's close and write as OS call sequences. From the Win32 documentation:
// SetCommMask ends a pending WaitCommEvent at once ("WaitCommEvent returns immediately"), so it
// comes before CancelIoEx; ClearCommError's COMSTAT.cbOutQue is the count of bytes not yet sent;
// PurgeComm with PURGE_TXCLEAR clears the output buffer.
// ERROR_TIMEOUT = 1460, ERROR_GEN_FAILURE = 31, ERROR_BAD_COMMAND = 22.
#include "plataforma/serial_win32.hpp"
#include "plataforma/sistema.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace sms::os {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Porta {
    std::vector<std::string> calls;
    std::deque<bool> waits;                                     // what each wait_ended answers
    std::deque<Escrita> writes;                                 // what each WriteFile takes
    std::deque<std::pair<unsigned long, std::uint32_t>> queues; // each ClearCommError
    std::chrono::milliseconds per_write{100};                   // the handle's write time-out
    Clock::time_point t{};

    ChamadasPorta chamadas() {
        ChamadasPorta c;
        c.set_comm_mask = [this](std::uint32_t m) {
            calls.push_back("SetCommMask " + std::to_string(m));
            return 0ul;
        };
        c.cancel_wait = [this] {
            calls.push_back("CancelIoEx");
            return 0ul;
        };
        c.wait_ended = [this](std::chrono::milliseconds limit) {
            calls.push_back("wait " + std::to_string(limit.count()));
            bool ended = waits.empty() || waits.front();
            if (!waits.empty()) {
                waits.pop_front();
            }
            return ended;
        };
        c.close_handle = [this] { calls.push_back("CloseHandle"); };
        c.write_some = [this](std::string_view bytes) {
            calls.push_back("WriteFile " + std::string(bytes));
            t += per_write;
            Escrita w{0, bytes.size()};
            if (!writes.empty()) {
                w = writes.front();
                writes.pop_front();
            }
            return w;
        };
        c.out_queue = [this] {
            calls.push_back("ClearCommError");
            std::pair<unsigned long, std::uint32_t> q{0, 0};
            if (!queues.empty()) {
                q = queues.front();
                queues.pop_front();
            }
            return q;
        };
        c.purge_output = [this] { calls.push_back("PurgeComm"); };
        c.now = [this] { return t; };
        c.sleep = [this](std::chrono::milliseconds d) {
            calls.push_back("sleep " + std::to_string(d.count()));
            t += d;
        };
        return c;
    }
};

TEST(SerialWin32, CloseEndsAPendingWaitWithSetCommMaskBeforeAnyCancel) {
    struct Case {
        const char* name;
        bool pending;
        std::deque<bool> waits;
        bool ended;
        std::vector<std::string> calls;
    } cases[] = {
        {"no wait pending", false, {}, true, {"SetCommMask 0", "CloseHandle"}},
        {"the mask ends the wait",
         true,
         {true},
         true,
         {"SetCommMask 0", "wait 2000", "CloseHandle"}},
        // A driver that ignores the mask: only then the cancel.
        {"the cancel ends it",
         true,
         {false, true},
         true,
         {"SetCommMask 0", "wait 2000", "CancelIoEx", "wait 2000", "CloseHandle"}},
        {"nothing ends it",
         true,
         {false, false},
         false,
         {"SetCommMask 0", "wait 2000", "CancelIoEx", "wait 2000", "CloseHandle"}},
    };
    for (const auto& c : cases) {
        Porta p;
        p.waits = c.waits;
        EXPECT_EQ(close_port_with(c.pending, p.chamadas()), c.ended) << c.name;
        EXPECT_EQ(p.calls, c.calls) << c.name;
    }
}

TEST(SerialWin32, AWriteEndsWhenTheDriverHasSentEverythingAndNeverFlushes) {
    Porta p;
    p.writes = {{0, 3}, {0, 0}, {0, 4}}; // "AT+", a full buffer for one time-out, "CSQ\r"
    p.queues = {{0, 7}, {0, 2}, {0, 0}};
    ASSERT_TRUE(write_with("AT+CSQ\r", p.t + 1000ms, p.chamadas()));
    const std::vector<std::string> expected = {
        "WriteFile AT+CSQ\r", "WriteFile CSQ\r", "WriteFile CSQ\r", "ClearCommError", "sleep 5",
        "ClearCommError",     "sleep 5",         "ClearCommError"};
    EXPECT_EQ(p.calls, expected);
}

TEST(SerialWin32, AWriteThatOutlivesItsDeadlineFailsWithTheTimeout) {
    const std::string timeout = error_text(1460);
    // A device that takes nothing: the write gives up once the deadline passes.
    Porta full;
    full.writes = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    auto r = write_with("AT\r", full.t + 250ms, full.chamadas());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, timeout);
    // Three write time-outs of 100 ms reach 250 ms; what the driver holds is dropped.
    EXPECT_EQ(full.calls, (std::vector<std::string>{"WriteFile AT\r", "WriteFile AT\r",
                                                    "WriteFile AT\r", "PurgeComm"}));

    // One that took the bytes but never sends them: the queue never empties.
    Porta stuck;
    const auto start = stuck.t;
    stuck.queues = std::deque<std::pair<unsigned long, std::uint32_t>>(1000, {0, 3});
    auto s = write_with("AT\r", stuck.t + 200ms, stuck.chamadas());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, timeout);
    EXPECT_LE(stuck.t, start + 205ms); // never beyond the deadline by more than a poll
    ASSERT_GE(stuck.calls.size(), 4u);
    EXPECT_EQ(stuck.calls[stuck.calls.size() - 2], "ClearCommError");
    EXPECT_EQ(stuck.calls.back(), "PurgeComm");

    // A device that went away: its own error at once, from the write or from the queue.
    Porta gone;
    gone.writes = {{31, 0}};
    auto g = write_with("AT\r", gone.t + 1s, gone.chamadas());
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message, error_text(31));
    Porta pulled;
    pulled.queues = {{22, 0}};
    auto q = write_with("AT\r", pulled.t + 1s, pulled.chamadas());
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message, error_text(22));
    EXPECT_EQ(pulled.calls, (std::vector<std::string>{"WriteFile AT\r", "ClearCommError"}));
}

TEST(SerialWin32, TheDeadlineGrowsWithTheBytesOnTheWire) {
    EXPECT_EQ(write_limit(0, 115200), 1000ms);
    EXPECT_EQ(write_limit(960, 9600), 2000ms);   // 9600 bits in one second
    EXPECT_EQ(write_limit(400, 115200), 1034ms); // a long PDU at the usual rate
}

} // namespace
} // namespace sms::os
