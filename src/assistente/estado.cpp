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
    s.linking.clear();
    s.unlinking.clear();
    s.phase = Phase::Welcome;
    return true;
}

void begin_link(AssistantState& s, const std::string& key, std::shared_ptr<JobSlot> job) {
    s.jobs[key] = std::move(job);
    s.linking.insert(key);
    s.unlinking.erase(key);
    s.unlinked_here.erase(key); // a new link: whatever the file shows next is the truth
}

void begin_unlink(AssistantState& s, const std::string& key, const std::string& chipeira_id,
                  std::shared_ptr<JobSlot> job) {
    s.jobs[key] = std::move(job);
    s.unlinking[key] = chipeira_id;
    s.linking.erase(key);
}

void take_card_outcomes(AssistantState& s) {
    auto finished = [&](const std::string& key) -> std::optional<JobOutcome> {
        auto it = s.jobs.find(key);
        return it == s.jobs.end() ? std::nullopt : it->second->outcome();
    };
    for (auto it = s.linking.begin(); it != s.linking.end();) {
        auto o = finished(*it);
        if (!o) {
            ++it;
            continue;
        }
        if (o->ok) {
            s.codes.erase(*it);
        } else {
            s.select_code = *it;
        }
        it = s.linking.erase(it);
    }
    for (auto it = s.unlinking.begin(); it != s.unlinking.end();) {
        auto o = finished(it->first);
        if (!o) {
            ++it;
            continue;
        }
        if (o->ok) {
            s.unlinked_here[it->first] = it->second;
            s.codes.erase(it->first); // the new code row starts empty
        }
        it = s.unlinking.erase(it);
    }
}

std::optional<nlohmann::json> with_local_unlinks(AssistantState& s,
                                                 const std::optional<nlohmann::json>& state) {
    if (s.unlinked_here.empty() || !state || !state->is_object()) {
        return state;
    }
    auto list = state->find("chipeiras");
    if (list == state->end() || !list->is_array()) {
        return state;
    }
    nlohmann::json shown = *state;
    for (auto& c : shown["chipeiras"]) {
        if (!c.is_object() || !c.contains("chave") || !c["chave"].is_string()) {
            continue;
        }
        auto it = s.unlinked_here.find(c["chave"].get<std::string>());
        if (it == s.unlinked_here.end()) {
            continue;
        }
        const bool linked =
            c.contains("vinculada") && c["vinculada"].is_boolean() && c["vinculada"].get<bool>();
        const auto id = c.contains("chipeiraId") && c["chipeiraId"].is_string()
                            ? c["chipeiraId"].get<std::string>()
                            : std::string();
        if (!linked || id != it->second) {
            s.unlinked_here.erase(it); // the file caught up, or it is another link now
            continue;
        }
        c["vinculada"] = false;
        c["vinculadaEm"] = nullptr;
        c["chipeiraId"] = nullptr;
        c["nuvem"] = "aguardando código";
        c.erase("ultimoSmsEm");
    }
    return shown;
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
