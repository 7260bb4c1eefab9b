#pragma once
// Background jobs of the window: each runs on a detached thread of its own and leaves one
// outcome in its slot, then asks the window for a frame.

#include "assistente/estado.hpp"
#include "plataforma/erro.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sms::assistente {

// A repaint request that job threads may make at any time, also after the window has gone:
// the window closes it before tearing the toolkit down, and later requests do nothing.
class Repaint {
public:
    // The window's wake-up call, set once the window exists.
    void attach(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }
    void request() {
        std::lock_guard lock(mutex_);
        if (wake_) {
            wake_();
        }
    }
    void close() {
        std::lock_guard lock(mutex_);
        wake_ = nullptr;
    }

private:
    std::mutex mutex_;
    std::function<void()> wake_;
};

// Starts `work` on a new detached thread; the slot gets its outcome (a thrown exception becomes
// a failure text), then `repaint` is asked for a frame. A thread that cannot start ends the
// program.
std::shared_ptr<JobSlot> start_job(std::function<JobOutcome()> work,
                                   std::shared_ptr<Repaint> repaint);

// An error as one plain line: the message, then ": " and each cause.
std::string failure_text(const Error& e);

} // namespace sms::assistente
