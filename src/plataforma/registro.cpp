#include "plataforma/registro.hpp"

#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sms::log {

namespace {
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::function<spdlog::level::level_enum(std::string_view)> rule;
};

Registry& registry() {
    static auto* r = new Registry(); // never destroyed: loggers outlive static destructors
    return *r;
}

spdlog::level::level_enum level_for(Registry& r, std::string_view target) {
    return r.rule ? r.rule(target) : spdlog::level::off;
}
} // namespace

spdlog::logger& get(std::string_view target) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it == r.loggers.end()) {
        auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
        logger->set_level(level_for(r, target));
        logger->flush_on(spdlog::level::off);
        it = r.loggers.emplace(std::string(target), std::move(logger)).first;
    }
    return *it->second;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
    Registry& r = registry();
    // The dist sink's own level stays at trace: each sink filters on its own.
    r.sinks->set_sinks(std::move(sinks));
}

void set_level_rule(std::function<spdlog::level::level_enum(std::string_view)> rule) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.rule = std::move(rule);
    for (auto& [name, logger] : r.loggers) {
        logger->set_level(level_for(r, name));
    }
}

void flush_all() {
    registry().sinks->flush();
}

} // namespace sms::log
