#pragma once
// A child process that runs beside us until stopped (test tools, helpers). Its standard
// streams are inherited.

#include "plataforma/erro.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sms::os {

class ProcessoFilho {
public:
    // Starts `program` (looked up on the PATH) with `args`.
    static Result<ProcessoFilho> start(std::string_view program, std::span<const std::string> args);

    ProcessoFilho(ProcessoFilho&&) noexcept;
    ProcessoFilho& operator=(ProcessoFilho&&) noexcept;
    ~ProcessoFilho(); // stop()

    bool running();
    // Asks it to end (SIGTERM / TerminateProcess), kills it after `grace_ms`, waits for it.
    // Returns the exit code (POSIX: 128 + signal when killed by one).
    int stop(int grace_ms = 5000);
    // Kills it at once (SIGKILL / TerminateProcess) and waits.
    int kill();

    struct Impl;

private:
    explicit ProcessoFilho(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace sms::os
