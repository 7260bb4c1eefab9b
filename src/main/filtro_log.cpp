#include "main/filtro_log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace sms::registro {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<spdlog::level::level_enum> level_from(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> names{{
        {"trace", spdlog::level::trace},
        {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},
        {"off", spdlog::level::off},
    }};
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, level] : names) {
        if (lower == name) {
            return level;
        }
    }
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

} // namespace

FiltroLog FiltroLog::parse(std::string_view diretivas, std::vector<std::string>& avisos) {
    FiltroLog f;
    size_t start = 0;
    while (start <= diretivas.size()) {
        size_t comma = diretivas.find(',', start);
        std::string_view raw = diretivas.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        start = comma == std::string_view::npos ? diretivas.size() + 1 : comma + 1;
        std::string_view d = trim(raw);
        if (d.empty()) {
            continue;
        }
        auto reject = [&](const std::string& why) {
            avisos.push_back("ignoring `" + std::string(d) + "`: " + why);
        };
        size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = level_from(d)) {
                f.diretivas_.push_back({"", *level});
            } else if (valid_target(d)) {
                f.diretivas_.push_back({std::string(d), spdlog::level::trace});
            } else {
                reject("invalid filter directive");
            }
            continue;
        }
        std::string_view target = trim(d.substr(0, eq));
        std::string_view level_text = trim(d.substr(eq + 1));
        if (!valid_target(target)) {
            reject("invalid target `" + std::string(target) + "`");
            continue;
        }
        auto level = level_from(level_text);
        if (!level) {
            reject("invalid level `" + std::string(level_text) +
                   "` (expected one of off, error, warn, info, debug, trace)");
            continue;
        }
        f.diretivas_.push_back({std::string(target), *level});
    }
    return f;
}

FiltroLog FiltroLog::padrao() {
    FiltroLog f;
    f.diretivas_.push_back({"sms_agent", spdlog::level::info});
    return f;
}

spdlog::level::level_enum FiltroLog::nivel_para(std::string_view alvo) const {
    const Diretiva* best = nullptr;
    for (const auto& d : diretivas_) {
        if (!alvo.starts_with(d.alvo)) {
            continue;
        }
        // Longest target wins; among equals the later directive.
        if (best == nullptr || d.alvo.size() >= best->alvo.size()) {
            best = &d;
        }
    }
    return best ? best->nivel : spdlog::level::off;
}

bool FiltroLog::permite(std::string_view alvo, spdlog::level::level_enum nivel) const {
    auto min = nivel_para(alvo);
    return min != spdlog::level::off && nivel >= min && nivel != spdlog::level::off;
}

} // namespace sms::registro
