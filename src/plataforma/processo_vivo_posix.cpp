#include "plataforma/processo_vivo.hpp"

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace sms::os {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

bool process_running(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) {
        return false;
    }
    // Signal 0 checks only; EPERM means it exists under another user (the service's).
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace sms::os
