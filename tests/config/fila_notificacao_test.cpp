#include "config/notificacao.hpp"
#include "support/parada_concorrente.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace sms::config {
namespace {

using namespace std::chrono_literals;

TEST(Notificacao, PermitsDoNotAccumulate) {
    Notificacao n;
    EXPECT_FALSE(n.try_take());
    n.notify();
    n.notify();
    n.notify();
    EXPECT_TRUE(n.wait_for(0ms));
    EXPECT_FALSE(n.wait_for(10ms));
    EXPECT_FALSE(n.try_take());
}

TEST(Notificacao, PermitGivenBeforeTheWaitIsKept) {
    Notificacao n;
    n.notify();
    std::stop_source stop;
    EXPECT_TRUE(n.wait_for(10s, stop.get_token()));
    EXPECT_FALSE(n.try_take());
}

TEST(Notificacao, WakesAWaiterOnAnotherThread) {
    Notificacao n;
    auto waiter = std::async(std::launch::async, [&] { return n.wait_for(30s); });
    // Keep notifying until the waiter has taken a permit; each notify leaves at most one.
    while (waiter.wait_for(5ms) != std::future_status::ready) {
        n.notify();
    }
    EXPECT_TRUE(waiter.get());
}

TEST(Notificacao, TimesOutWithoutNotification) {
    Notificacao n;
    EXPECT_FALSE(n.wait_for(20ms));
    std::stop_source stop;
    EXPECT_FALSE(n.wait_for(20ms, stop.get_token()));
}

TEST(Notificacao, StopRequestEndsTheWait) {
    Notificacao n;
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] { return n.wait_for(30s, stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    // Once stopped, a wait returns at once.
    EXPECT_FALSE(n.wait_for(0ms, stop.get_token()));
}

TEST(Notificacao, StopThatMeetsTheWaitsEndNeverHangsIt) {
    // Every round wakes the waiter by the stop alone; one lost wake-up would hang the run.
    Notificacao n;
    int hung = test::stop_races(600, [&](std::stop_token stop) { (void)n.wait_for(30s, stop); });
    EXPECT_EQ(hung, -1) << "a espera não terminou com o pedido de parada na rodada " << hung;
}

} // namespace
} // namespace sms::config
