#pragma once
// The install and link jobs' work, with what they touch outside passed in, so tests can drive
// them (a service state, a clock that does not wait).

#include "assistente/estado.hpp"
#include "plataforma/erro.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sms::assistente {

struct InstallSteps {
    std::function<std::string()> service_state;
    std::function<std::filesystem::path()> installed_exe; // the data folder's sms-agent.exe
    std::function<Result<std::filesystem::path>()> running_exe;
    std::function<Result<>()> install;
    std::function<void()> load_config;
    // Whether this process may install the service (Linux: root); empty: it may. Without it
    // the job fails with how to open the window with those rights.
    std::function<bool()> may_install;
    std::string needs_rights_text;
};

// A running service started from this very executable is kept; otherwise the agent is
// installed. Success is "Agente instalado."; failure is the failing step's text.
JobOutcome run_install(const InstallSteps& steps);

// Equal paths, or both made canonical and then equal.
bool same_executable(const std::filesystem::path& a, const std::filesystem::path& b);

inline constexpr std::chrono::seconds kLinkWait{45};
inline constexpr std::chrono::milliseconds kLinkPoll{700};

struct LinkSteps {
    std::string panel_base;
    std::function<Instant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::optional<nlohmann::json>()> read_state;
};

// Pairs the code for the chipeira, saves the credential, then waits up to 45 seconds for the
// running service to report the chipeira "ok" in the state file.
JobOutcome run_link(std::string_view chave, std::string_view code, const LinkSteps& steps);

// The state file shows this chipeira, with this panel identifier, connected ("nuvem" "ok").
bool reports_connected(const nlohmann::json& state, std::string_view chave,
                       std::string_view chipeira_id);

inline constexpr std::string_view kLinkedConnected = "Vinculada e conectada ao painel.";
inline constexpr std::string_view kLinkedPending =
    "Vinculada. O serviço conecta ao painel em instantes.";

} // namespace sms::assistente
