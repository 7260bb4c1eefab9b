#pragma once
// Captures what the named loggers write during one test ("level message" per line).
// Header only.

#include "plataforma/registro.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sms::test {

class CapturaLog {
public:
    CapturaLog() : sink_(std::make_shared<Sink>()) {
        log::set_sinks({sink_});
        log::set_level_rule([](std::string_view) { return spdlog::level::trace; });
    }
    ~CapturaLog() {
        log::set_level_rule([](std::string_view) { return spdlog::level::off; });
        log::set_sinks({});
    }
    CapturaLog(const CapturaLog&) = delete;
    CapturaLog& operator=(const CapturaLog&) = delete;

    // Every line so far, as "warning [Porta1 COM7] ..." ("info", "warning", "error", ...).
    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->captured;
    }
    // The lines that contain text.
    std::vector<std::string> lines_with(std::string_view text) const {
        auto all = lines();
        std::vector<std::string> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
        return out;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<std::string> captured;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::string line(spdlog::level::to_string_view(msg.level).data(),
                             spdlog::level::to_string_view(msg.level).size());
            line += ' ';
            line.append(msg.payload.data(), msg.payload.size());
            std::lock_guard lock(lines_mutex);
            captured.push_back(std::move(line));
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
};

} // namespace sms::test
