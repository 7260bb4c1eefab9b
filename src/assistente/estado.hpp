#pragma once
// What the setup window keeps between frames, and the rules that change it. Everything here is
// touched on the window's thread only, except a JobSlot, which a job's thread fills once.

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sms::assistente {

using Instant = std::chrono::steady_clock::time_point;

// Which page the central area shows.
enum class Phase { Welcome = 0, Installing = 1, Installed = 2 };

// The dangerous button clicked once, waiting for the second click. One for the whole window.
struct PendingConfirmation {
    std::string key; // a chipeira key, or "remover"
    Instant first_click;
};

struct JobOutcome {
    bool ok = false;
    std::string text;
    static JobOutcome success(std::string t) { return {true, std::move(t)}; }
    static JobOutcome failure(std::string t) { return {false, std::move(t)}; }
    bool operator==(const JobOutcome&) const = default;
};

// Shared by the window and the job's thread; the outcome is absent while the job runs.
class JobSlot {
public:
    std::optional<JobOutcome> outcome() const {
        std::lock_guard lock(mutex_);
        return outcome_;
    }
    void finish(JobOutcome o) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(o);
    }

private:
    mutable std::mutex mutex_;
    std::optional<JobOutcome> outcome_;
};

struct AssistantState {
    std::vector<float> card_heights;
    std::optional<PendingConfirmation> pending;
    std::optional<std::string> notice;
    bool window_placed = false;
    float window_height = 0;
    float window_x = 0, window_y = 0;   // outer corner last asked for, in points
    std::array<float, 4> window_area{}; // work area (left, top, right, bottom) of that request
    std::optional<float> list_height;   // bottom of the card list, set by the Installed page
    Instant state_read_at{};
    std::optional<nlohmann::json> state_cache;
    std::map<std::string, std::string> codes;
    std::map<std::string, std::shared_ptr<JobSlot>> jobs;
    // Keys whose link job runs: their code stays in `codes` until the panel took it.
    std::set<std::string> linking;
    // Keys whose unlink job runs, and keys this window unlinked, with the chipeiraId unlinked:
    // shown unlinked at once, until the state file says so itself (or names another link).
    std::map<std::string, std::string> unlinking;
    std::map<std::string, std::string> unlinked_here;
    // The code field to focus with its text selected in the next frame (a refused code).
    std::optional<std::string> select_code;
    std::shared_ptr<JobSlot> install_job;
    std::shared_ptr<JobSlot> removal_job;
    bool footer_link_hovered = false;
    Phase phase = Phase::Welcome;
};

inline constexpr std::chrono::seconds kConfirmWindow{4};
inline constexpr std::string_view kRemovalKey = "remover";

// True (and the confirmation cleared) on a second click of the same key within 4 seconds;
// otherwise this click arms the key, disarming any other.
bool confirm_click(AssistantState& s, std::string_view key, Instant now);
// Only decides the caption: an expired confirmation is left in place.
bool is_confirm_armed(const AssistantState& s, std::string_view key, Instant now);

// ---- Phase changes ----

// Welcome only when the service is exactly "não instalado".
Phase initial_phase(std::string_view service_state);
// The state when the window opens: phase from the service, the state file read once.
AssistantState initial_state(std::string_view service_state,
                             std::optional<nlohmann::json> state_file, Instant now);
// "Começar", "Tentar de novo" and "Instalar o agente": the new job replaces the old one.
void begin_install(AssistantState& s, std::shared_ptr<JobSlot> job);
// The Installing page looks at the install job. On success: Installed, job cleared, and the
// state file due at once. Returns true when the phase changed.
bool take_install_outcome(AssistantState& s, Instant now);
// The removal section looks at the removal job. When it has finished: the notice, back to
// Welcome, every chipeira job dropped. Returns true when it had finished.
bool take_removal_outcome(AssistantState& s);
// The Installed page offers "Instalar o agente" for a service that is not running, except while
// a removal runs (it stops and deletes the service itself).
inline bool offers_install(const AssistantState& s) {
    return !s.removal_job;
}

// ---- Link and unlink in the cards ----

// "Vincular": the code stays in its field while the job runs.
void begin_link(AssistantState& s, const std::string& key, std::shared_ptr<JobSlot> job);
// The second click on "Desvincular": chipeira_id is the link being undone.
void begin_unlink(AssistantState& s, const std::string& key, const std::string& chipeira_id,
                  std::shared_ptr<JobSlot> job);
// Finished card jobs: a code the panel took leaves its field; a refused one stays, to be
// selected; an unlink that succeeded (wholly or only on this PC: the credential is gone
// either way) shows the chipeira unlinked from now on.
void take_card_outcomes(AssistantState& s);
// The state file as the cards show it: the chipeiras this window unlinked, unlinked, until
// the file itself says so or shows another link for them (then they are forgotten).
std::optional<nlohmann::json> with_local_unlinks(AssistantState& s,
                                                 const std::optional<nlohmann::json>& state);

// ---- State file ----

inline constexpr std::chrono::seconds kStateRefresh{2};

// Reads the state file again when it is absent or older than 2 seconds.
template <class Read> void refresh_state(AssistantState& s, Instant now, Read&& read) {
    if (!s.state_cache || now - s.state_read_at > kStateRefresh) {
        s.state_cache = read();
        s.state_read_at = now;
    }
}

// The data folder's "estado.json" parsed as generic JSON; nothing when missing, unreadable or
// not JSON.
std::optional<nlohmann::json> read_state_file();

} // namespace sms::assistente
