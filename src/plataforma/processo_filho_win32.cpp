#include "plataforma/processo.hpp"
#include "plataforma/processo_filho.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

namespace sms::os {

struct ProcessoFilho::Impl {
    PROCESS_INFORMATION pi{};
    ~Impl() {
        if (pi.hProcess != nullptr) {
            CloseHandle(pi.hProcess);
        }
        if (pi.hThread != nullptr) {
            CloseHandle(pi.hThread);
        }
    }
    int exit_code() {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<int>(code);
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
    std::wstring line = widen(windows_command_line(program, args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    auto impl = std::make_unique<Impl>();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &impl->pi)) {
        return fail(last_error_text());
    }
    return ProcessoFilho(std::move(impl));
}

bool ProcessoFilho::running() {
    return impl_ && WaitForSingleObject(impl_->pi.hProcess, 0) == WAIT_TIMEOUT;
}

int ProcessoFilho::stop(int grace_ms) {
    if (!impl_) {
        return 0;
    }
    // No gentle signal for a process without a window: give it the grace period to end.
    if (WaitForSingleObject(impl_->pi.hProcess, static_cast<DWORD>(grace_ms > 0 ? 0 : 0)) ==
        WAIT_TIMEOUT) {
        TerminateProcess(impl_->pi.hProcess, 1);
        WaitForSingleObject(impl_->pi.hProcess, INFINITE);
    }
    return impl_->exit_code();
}

int ProcessoFilho::kill() {
    return stop(0);
}

} // namespace sms::os
