#pragma once
// Time as the modem code sees it: a monotonic now and a pause that a stop request ends early.
// Tests inject their own so that the 10 s and 60 s retries take milliseconds.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace sms::at {

class Relogio {
public:
    using Instante = std::chrono::steady_clock::time_point;

    virtual ~Relogio() = default;
    virtual Instante now() = 0;
    // Pauses d; false when stop was requested (before or during the pause).
    virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) = 0;
    // Lets wait sleep for an event at most d of this clock. wait is given the real time it may
    // sleep and returns true when it ended early (the event, or a stop). The steady clock gives
    // it all of d; a test clock may give it slices and see its own time pass in between.
    virtual void wait_event(std::chrono::milliseconds d,
                            const std::function<bool(std::chrono::milliseconds)>& wait);
};

// The steady clock and real pauses. Shared, never destroyed.
std::shared_ptr<Relogio> relogio_real();

} // namespace sms::at
