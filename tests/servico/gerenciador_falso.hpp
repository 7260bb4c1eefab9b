#pragma once
// A scripted service manager for the installation sequence: it records every call, answers
// each step with success or a given error, and counts the handles still open.

#include "plataforma/servicos.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sms::test {

struct GerenciadorFalso {
    std::vector<std::string> calls;
    int open_handles = 0;

    std::optional<Error> open_error, create_error, open_service_error, description_error,
        failure_error, start_error, stop_error, remove_error, open_update_error, reconfigure_error;
    // Answers to Service::state(), in order; the last one repeats.
    std::deque<Result<os::ServiceState>> states{os::ServiceState::Running};

    std::optional<os::ServiceDefinition> created, reconfigured;
    std::optional<os::FailureActions> actions;
    std::string description;

    Result<std::unique_ptr<os::ServiceManager>> open(bool create);
};

namespace detail {

inline Result<> answer(const std::optional<Error>& e) {
    if (e) {
        return std::unexpected(*e);
    }
    return {};
}

class ServicoFalso final : public os::Service {
public:
    explicit ServicoFalso(GerenciadorFalso& g) : g_(g) { ++g_.open_handles; }
    ~ServicoFalso() override {
        --g_.open_handles;
        g_.calls.push_back("close service");
    }
    Result<os::ServiceState> state() override {
        g_.calls.push_back("state");
        auto r = g_.states.front();
        if (g_.states.size() > 1) {
            g_.states.pop_front();
        }
        return r;
    }
    Result<> set_description(std::string_view text) override {
        g_.calls.push_back("description");
        g_.description = std::string(text);
        return answer(g_.description_error);
    }
    Result<> set_failure_actions(const os::FailureActions& a) override {
        g_.calls.push_back("failure actions");
        g_.actions = a;
        return answer(g_.failure_error);
    }
    Result<> reconfigure(const os::ServiceDefinition& d) override {
        g_.calls.push_back("reconfigure");
        g_.reconfigured = d;
        return answer(g_.reconfigure_error);
    }
    Result<> start() override {
        g_.calls.push_back("start");
        return answer(g_.start_error);
    }
    Result<> send_stop() override {
        g_.calls.push_back("stop");
        return answer(g_.stop_error);
    }
    Result<> remove() override {
        g_.calls.push_back("delete");
        return answer(g_.remove_error);
    }

private:
    GerenciadorFalso& g_;
};

class ManagerFalso final : public os::ServiceManager {
public:
    explicit ManagerFalso(GerenciadorFalso& g) : g_(g) { ++g_.open_handles; }
    ~ManagerFalso() override {
        --g_.open_handles;
        g_.calls.push_back("close manager");
    }
    Result<std::unique_ptr<os::Service>> create_service(const os::ServiceDefinition& d) override {
        g_.calls.push_back("create");
        if (g_.create_error) {
            return std::unexpected(*g_.create_error);
        }
        g_.created = d;
        return std::make_unique<ServicoFalso>(g_);
    }
    Result<std::unique_ptr<os::Service>> open_for_removal(const std::wstring&) override {
        g_.calls.push_back("open service");
        if (g_.open_service_error) {
            return std::unexpected(*g_.open_service_error);
        }
        return std::make_unique<ServicoFalso>(g_);
    }
    Result<std::unique_ptr<os::Service>> open_for_update(const std::wstring&) override {
        g_.calls.push_back("open service for update");
        if (g_.open_update_error) {
            return std::unexpected(*g_.open_update_error);
        }
        return std::make_unique<ServicoFalso>(g_);
    }

private:
    GerenciadorFalso& g_;
};

} // namespace detail

inline Result<std::unique_ptr<os::ServiceManager>> GerenciadorFalso::open(bool create) {
    calls.push_back(create ? "open manager to create" : "open manager");
    if (open_error) {
        return std::unexpected(*open_error);
    }
    return std::make_unique<detail::ManagerFalso>(*this);
}

} // namespace sms::test
