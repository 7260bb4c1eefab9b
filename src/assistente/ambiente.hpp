#pragma once
// Everything the window's pages reach outside themselves: the service, the state file, the
// clock, the jobs and the two OS openers. The real one serves the product; tests swap parts.

#include "assistente/estado.hpp"
#include "assistente/trabalhos.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sms::assistente {

struct Environment {
    std::function<std::string()> service_state;
    std::function<std::optional<nlohmann::json>()> read_state;
    std::function<Instant()> now;
    // The calendar clock, only to tell how old the state file is.
    std::function<std::chrono::system_clock::time_point()> wall_now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::shared_ptr<JobSlot>()> start_install;
    std::function<std::shared_ptr<JobSlot>(std::string chave, std::string code)> start_link;
    std::function<std::shared_ptr<JobSlot>(std::string chave)> start_unlink;
    std::function<std::shared_ptr<JobSlot>()> start_removal;
    std::function<void(const std::string& address)> open_in_browser;
    std::function<void()> open_program_folder;
    std::string panel_url;  // "Abrir o painel" and the link job
    std::string maker_name; // footer
    std::string maker_url;
};

// The product's: the service manager, the data folder, real jobs (each asks `repaint` for a
// frame when done) and the build settings' addresses.
Environment real_environment(std::shared_ptr<Repaint> repaint);

} // namespace sms::assistente
