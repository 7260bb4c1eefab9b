// The window's state rules: confirmations, phase changes and the state-file refresh.
#include "assistente/estado.hpp"

#include <gtest/gtest.h>

namespace sms::assistente {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant{} + 1000s;

std::shared_ptr<JobSlot> finished(JobOutcome o) {
    auto slot = std::make_shared<JobSlot>();
    slot->finish(std::move(o));
    return slot;
}

TEST(Confirmacao, SecondClickWithinFourSecondsConfirmsAndClears) {
    AssistantState s;
    EXPECT_FALSE(confirm_click(s, "abc", t0));
    EXPECT_TRUE(is_confirm_armed(s, "abc", t0 + 3999ms));
    EXPECT_TRUE(confirm_click(s, "abc", t0 + 3999ms));
    EXPECT_FALSE(s.pending);
    EXPECT_FALSE(is_confirm_armed(s, "abc", t0 + 3999ms));
    // After a confirmation the next click starts over.
    EXPECT_FALSE(confirm_click(s, "abc", t0 + 4100ms));
}

TEST(Confirmacao, FourSecondsOrMoreOnlyRearms) {
    AssistantState s;
    EXPECT_FALSE(confirm_click(s, "abc", t0));
    EXPECT_FALSE(is_confirm_armed(s, "abc", t0 + 4s));
    ASSERT_TRUE(s.pending) << "the caption goes back, the slot stays";
    EXPECT_FALSE(confirm_click(s, "abc", t0 + 4s));
    EXPECT_EQ(s.pending->first_click, t0 + 4s);
    EXPECT_TRUE(confirm_click(s, "abc", t0 + 7s)) << "re-armed at 4 s, confirmed 3 s later";
}

TEST(Confirmacao, OneSlotForTheWholeWindow) {
    AssistantState s;
    EXPECT_FALSE(confirm_click(s, "00000000000000a1", t0));
    EXPECT_FALSE(confirm_click(s, kRemovalKey, t0 + 1s));
    EXPECT_FALSE(is_confirm_armed(s, "00000000000000a1", t0 + 1s));
    EXPECT_TRUE(is_confirm_armed(s, kRemovalKey, t0 + 1s));
    // Back on the card: it has to be armed again.
    EXPECT_FALSE(confirm_click(s, "00000000000000a1", t0 + 2s));
    EXPECT_FALSE(is_confirm_armed(s, kRemovalKey, t0 + 2s));
    EXPECT_TRUE(confirm_click(s, "00000000000000a1", t0 + 3s));
}

TEST(Fases, OnlyNotInstalledOpensOnTheWelcomePage) {
    struct Case {
        const char* service;
        Phase phase;
    };
    for (const auto& c : {Case{"não instalado", Phase::Welcome}, Case{"parado", Phase::Installed},
                          Case{"rodando", Phase::Installed}, Case{"StartPending", Phase::Installed},
                          Case{"Não instalado", Phase::Installed}, Case{"", Phase::Installed}}) {
        EXPECT_EQ(initial_phase(c.service), c.phase) << c.service;
    }
    auto s = initial_state("parado", nlohmann::json{{"chipeiras", nlohmann::json::array()}}, t0);
    EXPECT_EQ(s.phase, Phase::Installed);
    EXPECT_TRUE(s.state_cache);
    EXPECT_EQ(s.state_read_at, t0);
    EXPECT_FALSE(s.window_placed);
}

TEST(Fases, InstallSuccessOpensTheInstalledPageWithTheStateFileDue) {
    AssistantState s;
    s.state_cache = nlohmann::json::object();
    auto running = std::make_shared<JobSlot>();
    begin_install(s, running);
    EXPECT_EQ(s.phase, Phase::Installing);
    EXPECT_FALSE(take_install_outcome(s, t0)) << "still running";
    EXPECT_EQ(s.phase, Phase::Installing);

    running->finish(JobOutcome::failure("rode o terminal como administrador"));
    EXPECT_FALSE(take_install_outcome(s, t0)) << "the failure page stays";
    EXPECT_EQ(s.install_job, running);

    begin_install(s, finished(JobOutcome::success("Agente instalado.")));
    EXPECT_TRUE(take_install_outcome(s, t0));
    EXPECT_EQ(s.phase, Phase::Installed);
    EXPECT_FALSE(s.install_job);
    EXPECT_FALSE(s.state_cache);
    EXPECT_EQ(s.state_read_at, t0 - 10s);

    int reads = 0;
    refresh_state(s, t0, [&] {
        ++reads;
        return std::optional<nlohmann::json>(nlohmann::json::object());
    });
    EXPECT_EQ(reads, 1);
}

TEST(Fases, RemovalOutcomeBecomesTheNoticeOnTheWelcomePage) {
    struct Case {
        JobOutcome outcome;
        std::string notice;
    };
    for (const auto& c :
         {Case{JobOutcome::success("Agente removido deste PC e as chipeiras dele removidas do "
                                   "painel."),
               "Agente removido deste PC e as chipeiras dele removidas do painel."},
          Case{JobOutcome::failure("rode o terminal como administrador"),
               "Erro ao remover: rode o terminal como administrador"}}) {
        AssistantState s;
        s.phase = Phase::Installed;
        s.jobs["a"] = finished(JobOutcome::success("x"));
        s.jobs["b"] = std::make_shared<JobSlot>();
        s.removal_job = std::make_shared<JobSlot>();
        EXPECT_FALSE(take_removal_outcome(s));
        EXPECT_EQ(s.phase, Phase::Installed);

        s.removal_job->finish(c.outcome);
        EXPECT_TRUE(take_removal_outcome(s));
        EXPECT_EQ(s.phase, Phase::Welcome);
        EXPECT_EQ(s.notice, c.notice);
        EXPECT_FALSE(s.removal_job);
        EXPECT_TRUE(s.jobs.empty());
    }
}

TEST(Estado, ReadAgainAfterTwoSecondsOrWhileAbsent) {
    AssistantState s;
    s.state_cache = nlohmann::json::object();
    s.state_read_at = t0;
    int reads = 0;
    std::optional<nlohmann::json> next;
    auto read = [&] {
        ++reads;
        return next;
    };
    refresh_state(s, t0 + 2s, read);
    EXPECT_EQ(reads, 0) << "2 s is not more than 2 s";
    refresh_state(s, t0 + 2001ms, read);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(s.state_read_at, t0 + 2001ms);
    // Missing file: tried again on every frame.
    refresh_state(s, t0 + 2002ms, read);
    refresh_state(s, t0 + 2003ms, read);
    EXPECT_EQ(reads, 3);
}

} // namespace
} // namespace sms::assistente
