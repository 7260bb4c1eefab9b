#include "assistente/estado.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"

namespace sms::assistente {

namespace {
bool armed(const AssistantState& s, std::string_view key, Instant now) {
    return s.pending && s.pending->key == key && now - s.pending->first_click < kConfirmWindow;
}
} // namespace

bool confirm_click(AssistantState& s, std::string_view key, Instant now) {
    if (armed(s, key, now)) {
        s.pending.reset();
        return true;
    }
    s.pending = PendingConfirmation{std::string(key), now};
    return false;
}

bool is_confirm_armed(const AssistantState& s, std::string_view key, Instant now) {
    return armed(s, key, now);
}

Phase initial_phase(std::string_view service_state) {
    return service_state == "não instalado" ? Phase::Welcome : Phase::Installed;
}

AssistantState initial_state(std::string_view service_state,
                             std::optional<nlohmann::json> state_file, Instant now) {
    AssistantState s;
    s.phase = initial_phase(service_state);
    s.state_cache = std::move(state_file);
    s.state_read_at = now;
    return s;
}

void begin_install(AssistantState& s, std::shared_ptr<JobSlot> job) {
    s.install_job = std::move(job);
    s.phase = Phase::Installing;
}

bool take_install_outcome(AssistantState& s, Instant now) {
    if (s.phase != Phase::Installing || !s.install_job) {
        return false;
    }
    auto outcome = s.install_job->outcome();
    if (!outcome || !outcome->ok) {
        return false; // still running, or the failure page with "Tentar de novo"
    }
    s.install_job.reset();
    s.state_cache.reset();
    s.state_read_at = now - std::chrono::seconds(10);
    s.phase = Phase::Installed;
    return true;
}

bool take_removal_outcome(AssistantState& s) {
    if (!s.removal_job) {
        return false;
    }
    auto outcome = s.removal_job->outcome();
    if (!outcome) {
        return false;
    }
    s.notice = outcome->ok ? outcome->text : "Erro ao remover: " + outcome->text;
    s.removal_job.reset();
    s.jobs.clear();
    s.phase = Phase::Welcome;
    return true;
}

std::optional<nlohmann::json> read_state_file() {
    auto text = os::read_file(config::state_path());
    if (!text) {
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace sms::assistente
