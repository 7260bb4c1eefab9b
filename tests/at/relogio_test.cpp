#include "at/relogio.hpp"
#include "support/parada_concorrente.hpp"

#include <gtest/gtest.h>

namespace sms::at {
namespace {

using namespace std::chrono_literals;

TEST(RelogioReal, StopEndsAPauseAndSaysSo) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(relogio_real()->sleep_for(30s, stop.get_token()));
    EXPECT_TRUE(relogio_real()->sleep_for(1ms, std::stop_token{}));
}

TEST(RelogioReal, StopThatMeetsThePausesEndNeverHangsIt) {
    // The port task's 10 s and 60 s pauses: a stop must end every one of them.
    auto relogio = relogio_real();
    int hung =
        test::stop_races(600, [&](std::stop_token stop) { (void)relogio->sleep_for(30s, stop); });
    EXPECT_EQ(hung, -1) << "a pausa não terminou com o pedido de parada na rodada " << hung;
}

} // namespace
} // namespace sms::at
