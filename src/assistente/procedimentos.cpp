#include "assistente/procedimentos.hpp"

#include "assistente/trabalhos.hpp"
#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "config/vinculacao.hpp"
#include "nuvem/pareamento.hpp"

#include <system_error>

namespace sms::assistente {

bool same_executable(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a == b) {
        return true;
    }
    std::error_code ea, eb;
    auto ca = std::filesystem::canonical(a, ea);
    auto cb = std::filesystem::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

JobOutcome run_install(const InstallSteps& steps) {
    bool keep = false;
    if (steps.service_state() == "rodando") {
        if (auto running = steps.running_exe()) {
            keep = same_executable(steps.installed_exe(), *running);
        }
    }
    if (!keep) {
        if (steps.may_install && !steps.may_install()) {
            return JobOutcome::failure(steps.needs_rights_text);
        }
        if (auto installed = steps.install(); !installed) {
            return JobOutcome::failure(failure_text(installed.error()));
        }
    }
    steps.load_config(); // only so that config.json exists; its result does not matter here
    return JobOutcome::success("Agente instalado.");
}

bool reports_connected(const nlohmann::json& state, std::string_view chave,
                       std::string_view chipeira_id) {
    if (!state.is_object()) {
        return false;
    }
    auto list = state.find("chipeiras");
    if (list == state.end() || !list->is_array()) {
        return false;
    }
    auto is_text = [](const nlohmann::json& o, const char* key, std::string_view want) {
        auto it = o.find(key);
        return it != o.end() && it->is_string() && it->get_ref<const std::string&>() == want;
    };
    for (const auto& e : *list) {
        if (e.is_object() && is_text(e, "chave", chave) && is_text(e, "chipeiraId", chipeira_id) &&
            is_text(e, "nuvem", "ok")) {
            return true;
        }
    }
    return false;
}

JobOutcome run_link(std::string_view chave, std::string_view code, const LinkSteps& steps) {
    // The same lock as `vincular`: one of two links of this chipeira wins, the other is refused.
    auto cred = config::link_chipeira(
        chave, [&] { return nuvem::pair_chipeira(steps.panel_base, code, chave); });
    if (!cred) {
        return JobOutcome::failure(failure_text(cred.error()));
    }
    const auto deadline = steps.now() + kLinkWait;
    while (steps.now() < deadline) {
        steps.sleep(kLinkPoll);
        auto state = steps.read_state();
        if (state && reports_connected(*state, chave, cred->chipeiraId)) {
            return JobOutcome::success(std::string(kLinkedConnected));
        }
    }
    return JobOutcome::success(std::string(kLinkedPending));
}

} // namespace sms::assistente
