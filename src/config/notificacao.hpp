#pragma once
// Single-permit wake-up: notify() leaves at most one permit (repeated notifications before a
// wait collapse into one); a wait takes the permit or gives up at its time limit.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace sms::config {

class Notificacao {
public:
    Notificacao() = default;
    Notificacao(const Notificacao&) = delete;
    Notificacao& operator=(const Notificacao&) = delete;

    // Leaves one permit (if none is there) and wakes one waiter.
    void notify();

    // Takes the permit if there is one, without waiting.
    bool try_take();

    // Waits up to timeout for the permit and takes it: true when taken, false on timeout.
    bool wait_for(std::chrono::milliseconds timeout);
    // As above, also ending early when stop is requested (false unless
    // a permit is there, which is then taken).
    bool wait_for(std::chrono::milliseconds timeout, std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool permit_ = false;
};

} // namespace sms::config
