#pragma once
// A clock for modem tests: pauses return at once and move the clock on by their length, and
// real time may run faster (scale) so that command time limits pass quickly too. Every pause
// is recorded, so a test can check the retry delays without waiting for them.
// Header only: used by the suites that link sms_at.

#include "at/relogio.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace sms::test {

class RelogioTeste final : public at::Relogio {
public:
    // scale: how many clock nanoseconds pass per real one (0: only pauses and advance() move it).
    explicit RelogioTeste(double scale = 1.0)
        : scale_(scale), start_(std::chrono::steady_clock::now()) {}

    Instante now() override {
        std::lock_guard lock(mutex_);
        auto real = std::chrono::steady_clock::now() - start_;
        return start_ + offset_ +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * scale_);
    }

    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        if (stop.stop_requested()) {
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            offset_ += d;
            sleeps_.push_back(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let other threads run
        return !stop.stop_requested();
    }

    void advance(std::chrono::milliseconds d) {
        std::lock_guard lock(mutex_);
        offset_ += d;
    }

    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // The pauses of at least min, in order (the retry delays, without the 200 ms loop pauses).
    std::vector<std::chrono::milliseconds> sleeps_from(std::chrono::milliseconds min) const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> out;
        std::copy_if(sleeps_.begin(), sleeps_.end(), std::back_inserter(out),
                     [&](auto d) { return d >= min; });
        return out;
    }

private:
    mutable std::mutex mutex_;
    double scale_;
    Instante start_;
    std::chrono::steady_clock::duration offset_{};
    std::vector<std::chrono::milliseconds> sleeps_;
};

} // namespace sms::test
