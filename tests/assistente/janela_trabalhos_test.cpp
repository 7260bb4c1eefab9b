// Background jobs: one outcome per slot, a repaint when done, nothing after the window closed.
#include "assistente/trabalhos.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

namespace sms::assistente {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the slot has an outcome.
std::optional<JobOutcome> wait_for(const JobSlot& slot) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (auto o = slot.outcome()) {
            return o;
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

TEST(Trabalhos, OutcomeThenRepaint) {
    auto repaint = std::make_shared<Repaint>();
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    repaint->attach([&] {
        std::lock_guard lock(m);
        ++wakes;
        cv.notify_all();
    });
    std::promise<void> go;
    auto gate = go.get_future().share();
    auto slot = start_job(
        [gate] {
            gate.wait_for(10s);
            return JobOutcome::success("Agente instalado.");
        },
        repaint);
    EXPECT_FALSE(slot->outcome()) << "absent while the job runs";
    go.set_value();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return wakes == 1; }));
    // The repaint comes after the outcome is in place.
    EXPECT_EQ(slot->outcome(), JobOutcome::success("Agente instalado."));
}

TEST(Trabalhos, ExceptionBecomesAFailureText) {
    auto slot = start_job([]() -> JobOutcome { throw std::runtime_error("sem memória"); },
                          std::make_shared<Repaint>());
    EXPECT_EQ(wait_for(*slot), JobOutcome::failure("sem memória"));
}

TEST(Trabalhos, NoWakeAfterTheWindowClosed) {
    auto repaint = std::make_shared<Repaint>();
    std::atomic<int> wakes{0};
    repaint->attach([&] { ++wakes; });
    repaint->close();
    auto slot = start_job([] { return JobOutcome::failure("x"); }, repaint);
    ASSERT_TRUE(wait_for(*slot));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(wakes, 0);
}

TEST(Trabalhos, FailureTextJoinsTheCauses) {
    EXPECT_EQ(failure_text(
                  Error("sem acesso a https://x/api/pair", {"Could not resolve host: x", "dns"})),
              "sem acesso a https://x/api/pair: Could not resolve host: x: dns");
    EXPECT_EQ(failure_text(Error("código inválido. Gere um novo no painel.")),
              "código inválido. Gere um novo no painel.");
}

} // namespace
} // namespace sms::assistente
