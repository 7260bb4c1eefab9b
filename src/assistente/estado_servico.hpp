#pragma once
// The service's state as the window shows it. The pages ask for it on every frame; the service
// manager is asked at most once a second, never while a job of the window works on the service
// (install, removal), and again as soon as such a job ends.

#include "assistente/estado.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace sms::assistente {

inline constexpr std::chrono::seconds kServiceStateMaxAge{1};

class EstadoServico {
public:
    using Query = std::function<std::string()>;

    EstadoServico(Query query, std::function<Instant()> now)
        : query_(std::move(query)), now_(std::move(now)) {}

    // The last answer while it is younger than kServiceStateMaxAge; the window's thread only.
    std::string get();
    // The next get() asks the manager; any thread (a job that has just changed the service).
    void invalidate() { stale_ = true; }
    // Between hold() and release() get() keeps the last answer: under Wine the manager's calls
    // from the window's thread, made while a job's thread in the same process stopped and
    // deleted the service, hung the window and left the service stopped but not deleted.
    // Any thread; release() also invalidates.
    void hold() { ++held_; }
    void release() {
        stale_ = true;
        --held_;
    }

private:
    Query query_;
    std::function<Instant()> now_;
    std::optional<std::string> text_;
    Instant asked_at_{};
    std::atomic<bool> stale_{false};
    std::atomic<int> held_{0};
};

} // namespace sms::assistente
