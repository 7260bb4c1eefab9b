#pragma once
// Time as the modem code sees it: a monotonic now and a pause that a stop request ends early.
// Tests inject their own so that the 10 s and 60 s retries take milliseconds.

#include <chrono>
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
};

// The steady clock and real pauses. Shared, never destroyed.
std::shared_ptr<Relogio> relogio_real();

} // namespace sms::at
