#pragma once
// A clock for modem tests: pauses return at once and move the clock on by their length, and
// real time may run faster (scale) so that command time limits pass quickly too. Every pause
// is recorded, so a test can check the retry delays without waiting for them. A wait for an
// event runs in short real slices, so that advance() ends it without the event.
// Header only: used by the suites that link sms_at.

#include "at/relogio.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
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
            std::unique_lock lock(mutex_);
            offset_ += d;
            sleeps_.push_back(d);
            if (hold_count_ > 0 && d >= hold_min_ && ++long_seen_ == hold_count_) {
                // Parked here until the task is stopped: its record stays as it is now.
                held_ = true;
                held_cv_.wait(lock, stop, [] { return false; });
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let other threads run
        return !stop.stop_requested();
    }

    void wait_event(std::chrono::milliseconds d,
                    const std::function<bool(std::chrono::milliseconds)>& wait) override {
        using namespace std::chrono;
        const Instante target = now() + d;
        for (;;) {
            auto left = target - now();
            if (left <= steady_clock::duration::zero()) {
                return;
            }
            auto real = scale_ > 0 ? duration_cast<milliseconds>(left / scale_)
                                   : duration_cast<milliseconds>(left);
            if (wait(std::clamp(real, milliseconds(1), milliseconds(20)))) {
                return;
            }
        }
    }

    // The count-th pause of at least min blocks until stop is requested.
    void hold_at(std::size_t count, std::chrono::milliseconds min) {
        std::lock_guard lock(mutex_);
        hold_count_ = count;
        hold_min_ = min;
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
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
    std::condition_variable_any held_cv_;
    std::size_t hold_count_ = 0;
    std::chrono::milliseconds hold_min_{0};
    std::size_t long_seen_ = 0;
    bool held_ = false;
};

} // namespace sms::test
