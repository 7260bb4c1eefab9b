#pragma once
// The service's state as the window shows it. The pages ask for it on every frame; the service
// manager is asked at most once a second, and a job that changed the service (install, removal)
// makes the next frame ask again.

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

private:
    Query query_;
    std::function<Instant()> now_;
    std::optional<std::string> text_;
    Instant asked_at_{};
    std::atomic<bool> stale_{false};
};

} // namespace sms::assistente
