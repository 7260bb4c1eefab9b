// The AT channel over a byte-level fake port: line taking, echo, notifications, final results,
// invalid bytes, time limits and the cap on unterminated data.
#include "at/canal.hpp"
#include "support/captura_log.hpp"
#include "support/relogio_teste.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <variant>

namespace sms::at {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

struct Quieto {};
using Item = std::variant<std::string, Error, Quieto>;

// Bytes arrive in the chunks the test scripts, queued when the channel writes a command; a
// read with nothing queued is a quiet port (the clock moves on by the 100 ms read time-out).
class FluxoFalso final : public Fluxo {
public:
    explicit FluxoFalso(test::RelogioTeste& clock) : clock_(clock) {}

    Result<std::size_t> read(std::span<char> buf, bool wait) override {
        ++reads;
        if (on_read) {
            on_read();
        }
        if (items.empty()) {
            if (wait) {
                clock_.advance(100ms);
            }
            return 0;
        }
        Item item = std::move(items.front());
        items.pop_front();
        if (auto* e = std::get_if<Error>(&item)) {
            return std::unexpected(*e);
        }
        if (std::holds_alternative<Quieto>(item)) {
            if (wait) {
                clock_.advance(100ms);
            }
            return 0;
        }
        auto& s = std::get<std::string>(item);
        std::size_t n = std::min(s.size(), buf.size());
        std::copy_n(s.data(), n, buf.data());
        if (n < s.size()) {
            items.push_front(s.substr(n));
        }
        return n;
    }

    Result<> write(std::string_view bytes) override {
        written.emplace_back(bytes);
        if (write_error) {
            return fail(*write_error);
        }
        auto next = replies.empty() ? std::vector<Item>{} : std::move(replies.front());
        if (!replies.empty()) {
            replies.pop_front();
        }
        for (auto& i : next) {
            items.push_back(std::move(i));
        }
        return {};
    }

    std::deque<Item> items;                // what the next reads return
    std::deque<std::vector<Item>> replies; // queued on each write, in order
    std::vector<std::string> written;
    std::optional<std::string> write_error;
    std::function<void()> on_read;
    int reads = 0;

private:
    test::RelogioTeste& clock_;
};

class CanalTest : public ::testing::Test {
protected:
    CanalTest() {
        auto f = std::make_unique<FluxoFalso>(*clock);
        fake = f.get();
        OpcoesCanal o;
        o.relogio = clock;
        o.rotulo = "Porta1 COM7";
        o.stop = stop.get_token();
        canal.emplace(std::move(f), std::move(o));
    }
    void reply(std::vector<Item> chunks) { fake->replies.push_back(std::move(chunks)); }

    std::shared_ptr<test::RelogioTeste> clock = std::make_shared<test::RelogioTeste>(0.0);
    std::stop_source stop;
    FluxoFalso* fake = nullptr;
    std::optional<CanalAt> canal;
};

TEST_F(CanalTest, ReplySplitOverThreeReadsIsOneLine) {
    reply({std::string("+CS"), std::string("Q: 20,"), std::string("99\r\n\r\nOK\r\n")});
    auto r = canal->send("AT+CSQ", 5s);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_THAT(*r, ElementsAre("+CSQ: 20,99"));
    EXPECT_THAT(fake->written, ElementsAre("AT+CSQ\r")); // CR only, no LF
}

TEST_F(CanalTest, EchoIsDroppedOnlyWhenExact) {
    reply({std::string("AT+CSQ\r\r\n+CSQ: 9,99\r\n\r\nOK\r\n")});
    reply({std::string("at+csq\r\r\n+CSQ: 9,99\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 9,99"));
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("at+csq", "+CSQ: 9,99"));
}

TEST_F(CanalTest, NotificationInsideReplyIsKeptAside) {
    reply({std::string("\r\n+CPMS: 1,30"), std::string(",1,30\r\n\r\n+CMTI: \"SM\",3\r\n"),
           std::string("\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CPMS?", 5s).value(), ElementsAre("+CPMS: 1,30,1,30"));
    EXPECT_THAT(canal->take_notifications(), ElementsAre(AvisoSms{"SM", 3}));
    EXPECT_THAT(canal->take_notifications(), IsEmpty());
}

TEST_F(CanalTest, FinalResultLines) {
    struct Case {
        std::string line;
        bool fails;
    };
    const Case cases[] = {
        {"ERROR", true},           {"+CME ERROR: 10", true},      {"+CME ERROR", true},
        {"+CMS ERROR: 314", true}, {"+CME ERR", false},           {"NO CARRIER", false},
        {"error", false},          {"COMMAND NOT SUPPORT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (canal->out_of_step()) {
            reply({std::string("OK\r\n")}); // the marker after the last case's time-out
        }
        reply({"\r\n" + c.line + "\r\n"});
        auto r = canal->send("AT+CPIN?", 2s);
        if (c.fails) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().tipo, TipoErroAt::Modem);
            EXPECT_EQ(r.error().texto(), "AT+CPIN?: " + c.line);
        } else {
            // Not a final result: an information line, and the send ends by time-out.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), ErroAt::timeout("AT+CPIN?"));
        }
    }
}

TEST_F(CanalTest, OkAmongBlanksAndCarriageReturnsEndsTheSend) {
    reply({std::string("\r\n+CSQ: 1,99\r\n   OK  \r\r\n")});
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 1,99"));
}

TEST_F(CanalTest, InvalidBytesNeverFailTheSend) {
    reply({std::string("\xff\xfe\x80"
                       "ab\x1b\xc3\r\n"),
           std::string("\x00\x01garbage", 9), std::string("\r\n+CSQ: 5,99\r\nOK\r\n")});
    auto r = canal->send("AT+CSQ", 5s);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0], "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                       "ab\x1b\xEF\xBF\xBD");
    EXPECT_EQ((*r)[2], "+CSQ: 5,99");
}

TEST_F(CanalTest, TimeoutLeavesChannelUsableAndLateAnswerIsDrained) {
    reply({}); // AT+CSQ: silence
    auto r = canal->send("AT+CSQ", 2s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoErroAt::Timeout);
    EXPECT_EQ(r.error().texto(), "timeout: AT+CSQ");
    EXPECT_TRUE(canal->out_of_step());
    // The late answer and a notification come before the next command: dropped while the
    // channel resynchronises (marker AT, its OK), the index kept.
    fake->items.push_back(std::string("\r\n+CSQ: 7,99\r\n\r\nOK\r\n+CMTI: \"SM\",9\r\n"));
    reply({std::string("\r\nOK\r\n")});
    reply({std::string("\r\n+CREG: 0,1\r\n\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CREG?", 5s).value(), ElementsAre("+CREG: 0,1"));
    EXPECT_THAT(fake->written, ElementsAre("AT+CSQ\r", "AT\r", "AT+CREG?\r"));
    EXPECT_THAT(canal->take_notifications(), ElementsAre(AvisoSms{"SM", 9}));
    EXPECT_FALSE(canal->out_of_step());
}

TEST_F(CanalTest, TimeLimitIsTheCallersInWholeSeconds) {
    reply({});
    auto before = clock->now();
    ASSERT_FALSE(canal->send("AT+CMGL=4", 15s).has_value());
    auto spent = clock->now() - before;
    EXPECT_GE(spent, 15s);
    EXPECT_LE(spent, 15s + 200ms); // overrun of one read at most (plus the drain's read)
}

TEST_F(CanalTest, IoErrorsOfReadAndWrite) {
    fake->items.push_back(Error("Input/output error (os error 5)"));
    auto r = canal->send("AT", 2s); // the drain before the command fails
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ErroAt::io("Input/output error (os error 5)"));
    EXPECT_EQ(r.error().texto(), "E/S na porta: Input/output error (os error 5)");

    reply({std::string("\r\n+CSQ"), Error("Broken pipe (os error 32)")});
    r = canal->send("AT+CSQ", 2s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ErroAt::io("Broken pipe (os error 32)"));

    fake->write_error = "No such device (os error 19)";
    r = canal->send("AT", 2s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ErroAt::io("No such device (os error 19)"));
}

TEST_F(CanalTest, DrainKeepsNotificationsAndPartialLine) {
    fake->items = {std::string("\r\nRING\r\n+CMTI: \"SM\",5\r\n+CMTI: \"ME\",3\r\n"),
                   std::string("+CMTI: \"SM\",5\r\n+CS")};
    ASSERT_TRUE(canal->drain().has_value());
    // Order and duplicates kept; each with its storage.
    EXPECT_THAT(canal->take_notifications(),
                ElementsAre(AvisoSms{"SM", 5}, AvisoSms{"ME", 3}, AvisoSms{"SM", 5}));
    EXPECT_EQ(canal->buffered(), 3u); // "+CS" survives
    reply({std::string("Q: 11,99\r\nOK\r\n")});
    // The partial line joins the next bytes (here it stands before the command's reply).
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 11,99"));
}

TEST_F(CanalTest, DrainReportsIoError) {
    fake->items = {std::string("OK\r\n"), Error("gone")};
    auto r = canal->drain();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ErroAt::io("gone"));
}

TEST_F(CanalTest, UnterminatedFloodIsCappedWithOneWarning) {
    test::CapturaLog log;
    std::vector<Item> flood;
    for (int i = 0; i < 300; ++i) { // about 150 KiB, no line feed: twice over the cap
        flood.emplace_back(std::string(512, 'x'));
    }
    flood.emplace_back(std::string("\r\n+CSQ: 3,99\r\nOK\r\n"));
    reply(std::move(flood));
    std::size_t most = 0;
    fake->on_read = [&] { most = std::max(most, canal->buffered()); };
    auto r = canal->send("AT+CSQ", 60s);
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_LE(most, CanalAt::kLimiteBuffer);
    // The first line is what was left of the flood after the last drop, then the reply.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_LT((*r)[0].size(), CanalAt::kLimiteBuffer);
    EXPECT_EQ((*r)[1], "+CSQ: 3,99");
    EXPECT_EQ(log.lines_with("sem fim de linha").size(), 1u);
    EXPECT_THAT(log.lines_with("[Porta1 COM7]"), ElementsAre(::testing::StartsWith("warning")));
    EXPECT_TRUE(canal->aviso_buffer_dado());
}

TEST_F(CanalTest, CapWarningNotRepeatedForThePort) {
    test::CapturaLog log;
    auto f = std::make_unique<FluxoFalso>(*clock);
    auto* raw = f.get();
    OpcoesCanal o;
    o.relogio = clock;
    o.rotulo = "Porta1 COM7";
    o.aviso_buffer_dado = true; // given by an earlier channel of this port
    CanalAt again(std::move(f), std::move(o));
    for (int i = 0; i < 200; ++i) {
        raw->items.emplace_back(std::string(512, 'y'));
    }
    ASSERT_TRUE(again.drain().has_value());
    EXPECT_LE(again.buffered(), CanalAt::kLimiteBuffer);
    EXPECT_THAT(log.lines_with("sem fim de linha"), IsEmpty());
}

TEST_F(CanalTest, StopRequestEndsASendAtOnce) {
    reply({});
    int reads_before_stop = 3;
    fake->on_read = [&] {
        if (--reads_before_stop == 0) {
            stop.request_stop();
        }
    };
    auto r = canal->send("AT+CMGL=4", 15s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, TipoErroAt::Timeout);
    EXPECT_LT(fake->reads, 10);
}

// PDU mode: the line after each +CMGR: / +CMGL: header is data, whatever it looks like; only
// then do OK and the error lines end the reply again.
// The PDU of a header is the next hexadecimal line; whatever comes in between is unsolicited
// (kept when known, dropped when not) and never taken for the message.
TEST_F(CanalTest, PduIsTheNextHexLineAfterItsHeader) {
    reply({std::string("\r\n+CMGL: 1,1,,24\r\n^SMMEMFULL: \"SM\"\r\n0791551199999900F0\r\n"
                       "+CMGL: 2,1,,9\r\n+CIEV: \"MESSAGE\",1\r\nVENDOR STATUS 7\r\n"
                       "07915511999999\r\n+CMGL: 3,0,,30\r\n0791551199999901F1\r\n\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CMGL=4", 15s).value(),
                ElementsAre("+CMGL: 1,1,,24", "0791551199999900F0", "+CMGL: 2,1,,9",
                            "07915511999999", "+CMGL: 3,0,,30", "0791551199999901F1"));
    EXPECT_TRUE(canal->take_memory_full());
    // A notification between the header and its PDU is still one; the PDU follows.
    reply({std::string("+CMGR: 0,,24\r\n+CMTI: \"SM\",4\r\n0791AB\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CMGR=3", 8s).value(), ElementsAre("+CMGR: 0,,24", "0791AB"));
    EXPECT_THAT(canal->take_notifications(), ElementsAre(AvisoSms{"SM", 4}));
    // A header with no PDU at all: the final result still ends the reply.
    reply({std::string("+CMGR: 0,,24\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CMGR=5", 8s).value(), ElementsAre("+CMGR: 0,,24"));
    reply({std::string("+CMGR: 0,,24\r\n+CMS ERROR: 500\r\n")});
    EXPECT_EQ(canal->send("AT+CMGR=6", 8s).error(), ErroAt::modem("AT+CMGR=6", "+CMS ERROR: 500"));
}

// Modules whose lines end with CR alone (no LF), and one with ATV0 saved (numeric results,
// CR only): lines are still lines; a CR LF split across reads is still one line end.
TEST_F(CanalTest, BareCarriageReturnEndsALine) {
    reply({std::string("\r+CSQ: 17,99\r\rOK\r")});
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 17,99"));
    reply({std::string("\r\n+CSQ: 18,99\r"), std::string("\n\r\nOK\r"), std::string("\n")});
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 18,99"));
    // A CR at the end of what has arrived waits for the next byte before it ends the line.
    reply({std::string("+CMGR: 0,,24\r"), std::string("\n0791AB\r"), std::string("\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CMGR=1", 8s).value(), ElementsAre("+CMGR: 0,,24", "0791AB"));
    // ATV0: "0" is OK and "4" ERROR only where the caller says numeric results may come.
    reply({std::string("AT\r0\r")});
    EXPECT_TRUE(canal->send("AT", Envio{2s, std::nullopt, true}).has_value());
    reply({std::string("4\r")});
    EXPECT_EQ(canal->send("ATV1", Envio{2s, std::nullopt, true}).error(),
              ErroAt::modem("ATV1", "4"));
    reply({std::string("0\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("0"));
}

// +CMT (an SMS delivered straight) and +CDS: the next hexadecimal line is the PDU, kept aside,
// also in the middle of another command's reply; +CBM's PDU is dropped.
TEST_F(CanalTest, DirectDeliveriesAreKeptWithTheirPdu) {
    reply({std::string("\r\n+CMT: ,24\r\n0791AA\r\n+CSQ: 9,99\r\n+CBM: 88\r\n0011\r\n"
                       "+CDS: 25\r\n0006BB\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 9,99"));
    EXPECT_THAT(canal->take_deliveries(),
                ElementsAre(EntregaDireta{false, "0791AA"}, EntregaDireta{true, "0006BB"}));
    fake->items.push_back(std::string("\r\n+CMT: \"\",30\r\n0791CC\r\n"));
    ASSERT_TRUE(canal->drain().has_value());
    EXPECT_THAT(canal->take_deliveries(), ElementsAre(EntregaDireta{false, "0791CC"}));
    EXPECT_THAT(canal->take_deliveries(), IsEmpty());
}

// A listing goes on while its entries keep arriving, up to its cap; silence ends it as before.
std::vector<Item> slow_listing() {
    // Quiet reads and entries in one string each ("." for a quiet read of 100 ms).
    std::string script;
    for (int i = 1; i <= 6; ++i) {
        script += std::string(20, '.') + "+CMGL: " + std::to_string(i) + ",1,,24\r\n0791AB\r\n|";
    }
    script += "OK\r\n|";
    std::vector<Item> chunks;
    for (std::size_t i = 0; i < script.size();) {
        if (script[i] == '.') {
            chunks.emplace_back(std::in_place_type<Quieto>);
            ++i;
            continue;
        }
        auto end = script.find('|', i);
        chunks.emplace_back(std::in_place_type<std::string>, script.substr(i, end - i));
        i = end + 1;
    }
    return chunks;
}

TEST_F(CanalTest, ListingWaitsWhileEntriesArrive) {
    reply(slow_listing());
    auto r = canal->send("AT+CMGL=4", Envio{3s, 120s});
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    EXPECT_EQ(r->size(), 12u);
    // The cap holds even while data keeps coming.
    std::vector<Item> endless;
    for (int i = 0; i < 400; ++i) {
        endless.emplace_back(std::in_place_type<Quieto>);
        endless.emplace_back(std::in_place_type<std::string>, "+CIEV: 1,2\r\n");
    }
    reply(endless);
    const auto t0 = clock->now();
    EXPECT_EQ(canal->send("AT+CMGL=4", Envio{3s, 20s}).error().tipo, TipoErroAt::Timeout);
    EXPECT_LT(clock->now() - t0, 21s);
    EXPECT_GE(clock->now() - t0, 20s);
}

TEST_F(CanalTest, ListingWithAFixedLimitTimesOut) {
    reply(slow_listing());
    EXPECT_EQ(canal->send("AT+CMGL=4", 3s).error().tipo, TipoErroAt::Timeout);
}

// Lines real modules send on their own in the middle of a reply: never part of it.
TEST_F(CanalTest, UnsolicitedLinesInsideAReplyAreNotifications) {
    struct Case {
        std::string line;
        std::vector<AvisoSms> avisos;
        bool restart;
    };
    const std::vector<Case> cases = {
        {"^RSSI:14", {}, false},
        {"^MODE:5,4", {}, false},
        {"^BOOT:20867944,0,0,0,75", {}, false},
        {"^SRVST:2", {}, false},
        {"+CREG: 1", {}, false},
        {"RING", {}, false},
        {"+CMTI: \"SM\", 1", {{"SM", 1}}, false},
        {"+CMTI:\"ME\",12", {{"ME", 12}}, false},
        {"+CMTI: \"MT\" , 7", {{"MT", 7}}, false},
        {"RDY", {}, true},
        {"SMS Ready", {}, true},
        {"+CFUN: 1", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reply({"\r\n+CSQ: 20,99\r\n\r\n" + c.line + "\r\n\r\nOK\r\n"});
        EXPECT_THAT(canal->send("AT+CSQ", 5s).value(), ElementsAre("+CSQ: 20,99"));
        EXPECT_EQ(canal->take_notifications(), c.avisos);
        EXPECT_EQ(canal->take_restart(), c.restart);
    }
    // The reply to AT+CREG? has two fields: it is the answer, not a notification.
    reply({std::string("\r\n+CREG: 0,5\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CREG?", 5s).value(), ElementsAre("+CREG: 0,5"));
}

TEST_F(CanalTest, RestartLinesSeenByTheDrain) {
    fake->items = {std::string("\r\nRDY\r\n\r\n+CFUN: 1\r\n\r\n+CPIN: READY\r\n")};
    ASSERT_TRUE(canal->drain().has_value());
    EXPECT_TRUE(canal->take_restart());
    EXPECT_FALSE(canal->take_restart());
}

// A reply without its final OK: the send times out, but what it collected is kept for the
// caller (modules that answer "+CPIN: READY" alone).
TEST_F(CanalTest, TimedOutSendKeepsItsPartialLines) {
    reply({std::string("\r\n+CPIN: READY\r\n")});
    auto r = canal->send("AT+CPIN?", 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ErroAt::timeout("AT+CPIN?"));
    EXPECT_THAT(canal->partial_lines(), ElementsAre("+CPIN: READY"));
    reply({std::string("\r\nOK\r\n")}); // the marker
    reply({std::string("\r\nOK\r\n")});
    ASSERT_TRUE(canal->send("AT+CMGF=0", 5s).has_value());
    EXPECT_THAT(canal->partial_lines(), IsEmpty());
}

// The fault this prevents: AT+CMGR=3 answers after its time limit, and its reply was taken as
// the reply to AT+CMGR=4 (message 3 queued as 4, then 4 deleted unread).
TEST_F(CanalTest, LateReplyIsNeverTakenForTheNextCommand) {
    const std::string late = "\r\n+CMGR: 1,,20\r\n07915511999999F0AA\r\n\r\nOK\r\n";
    struct Case {
        const char* name;
        std::vector<Item> before_marker; // what arrives between the time-out and the marker
        std::vector<Item> marker_reply;  // what arrives after the marker was written
    };
    const std::vector<Case> cases = {
        {"late reply before the next command", {std::string(late)}, {std::string("\r\nOK\r\n")}},
        {"late reply in pieces, with silences",
         {std::string(late.substr(0, 9)), Quieto{}, Quieto{}, std::string(late.substr(9))},
         {std::string("\r\nOK\r\n")}},
        {"late reply only after the marker went out",
         {},
         {std::string(late), std::string("\r\nOK\r\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->items.clear();
        fake->replies.clear();
        fake->written.clear();
        reply({}); // AT+CMGR=3: nothing in time
        ASSERT_EQ(canal->send("AT+CMGR=3", 8s).error(), ErroAt::timeout("AT+CMGR=3"));
        for (const auto& i : c.before_marker) {
            fake->items.push_back(i);
        }
        reply(c.marker_reply);
        reply({std::string("\r\n+CMGR: 0,,22\r\n07915511999999F0BB\r\n\r\nOK\r\n")});
        auto r = canal->send("AT+CMGR=4", 8s);
        ASSERT_TRUE(r.has_value()) << r.error().texto();
        EXPECT_THAT(*r, ElementsAre("+CMGR: 0,,22", "07915511999999F0BB"));
        EXPECT_THAT(fake->written, ElementsAre("AT+CMGR=3\r", "AT\r", "AT+CMGR=4\r"));
    }
}

// A module that stays silent: the marker gets no OK, the command is not sent, and the channel
// tries again before the next one.
TEST_F(CanalTest, FailedResynchronisationDoesNotSendTheCommand) {
    reply({});
    ASSERT_FALSE(canal->send("AT+CSQ", 2s).has_value());
    reply({}); // the marker: silence
    auto r = canal->send("AT+CREG?", 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ErroAt::timeout("AT+CREG?"));
    EXPECT_THAT(fake->written, ElementsAre("AT+CSQ\r", "AT\r"));
    EXPECT_TRUE(canal->out_of_step());
    reply({std::string("OK\r\n")});
    reply({std::string("+CREG: 0,1\r\nOK\r\n")});
    EXPECT_THAT(canal->send("AT+CREG?", 5s).value(), ElementsAre("+CREG: 0,1"));
}

} // namespace
} // namespace sms::at
