#pragma once
// Stops that land while a waiter is leaving its wait: the waiter's stop callback is then
// destroyed while the stopping thread still runs it, and the waiter must wait for that call to
// end. A runtime that loses that wake-up hangs the waiter for ever (the agent's stop never
// finishes), so each round has a limit and a hang is reported instead of waited for.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

namespace sms::test {

// Runs `rounds` times: `wait` on a thread of its own with a fresh stop token, then the stop
// from this thread. The number of the first round whose waiter did not end within
// `limit`, or -1 when all ended. A waiter that hangs is left behind (detached).
inline int stop_races(int rounds, std::function<void(std::stop_token)> wait,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (int i = 0; i < rounds; ++i) {
        auto source = std::make_shared<std::stop_source>();
        auto ended = std::make_shared<std::promise<void>>();
        auto done = ended->get_future();
        std::thread waiter([source, ended, wait] {
            wait(source->get_token());
            ended->set_value();
        });
        // Stop at slightly different moments, so some land while the waiter is leaving.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 20)));
        source->request_stop();
        if (done.wait_for(limit) != std::future_status::ready) {
            waiter.detach();
            return i;
        }
        waiter.join();
    }
    return -1;
}

} // namespace sms::test
