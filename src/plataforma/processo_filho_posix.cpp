#include "plataforma/filho_posix.hpp"
#include "plataforma/processo_filho.hpp"
#include "plataforma/sistema.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sms::os {

struct ProcessoFilho::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int code = 0;

    bool poll(bool block) {
        if (reaped) {
            return true;
        }
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r == pid) {
                reaped = true;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            if (r < 0) {
                reaped = true; // not our child any more
                return true;
            }
            return false;
        }
    }
};

ProcessoFilho::ProcessoFilho(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessoFilho::ProcessoFilho(ProcessoFilho&&) noexcept = default;
ProcessoFilho& ProcessoFilho::operator=(ProcessoFilho&& other) noexcept {
    if (this != &other) {
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
ProcessoFilho::~ProcessoFilho() {
    stop();
}

Result<ProcessoFilho> ProcessoFilho::start(std::string_view program,
                                           std::span<const std::string> args) {
    std::string prog(program);
    std::vector<std::string> copies(args.begin(), args.end());
    std::vector<char*> argv{prog.data()};
    for (auto& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    AtributosFilho attr;
    auto impl = std::make_unique<Impl>();
    int rc = posix_spawnp(&impl->pid, prog.c_str(), nullptr, &attr.a, argv.data(), environ);
    if (rc != 0) {
        return fail(error_text(static_cast<unsigned long>(rc)));
    }
    return ProcessoFilho(std::move(impl));
}

bool ProcessoFilho::running() {
    return impl_ && !impl_->poll(false);
}

int ProcessoFilho::stop(int grace_ms) {
    if (!impl_) {
        return 0;
    }
    if (!impl_->poll(false)) {
        ::kill(impl_->pid, SIGTERM);
        for (int waited = 0; waited < grace_ms && !impl_->poll(false); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!impl_->poll(false)) {
            ::kill(impl_->pid, SIGKILL);
            impl_->poll(true);
        }
    }
    return impl_->code;
}

int ProcessoFilho::kill() {
    if (!impl_) {
        return 0;
    }
    if (!impl_->poll(false)) {
        ::kill(impl_->pid, SIGKILL);
        impl_->poll(true);
    }
    return impl_->code;
}

} // namespace sms::os
