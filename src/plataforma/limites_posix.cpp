#include "plataforma/limites.hpp"
#include "plataforma/sistema.hpp"

#include <sys/resource.h>

#include <fstream>

namespace sms::os {

namespace {
// The ceiling of RLIMIT_NOFILE on Linux; nullopt when unknown.
std::optional<rlim_t> kernel_ceiling() {
    std::ifstream f("/proc/sys/fs/nr_open");
    unsigned long long n = 0;
    if (f >> n && n > 0) {
        return static_cast<rlim_t>(n);
    }
    return std::nullopt;
}
} // namespace

Result<std::optional<LimiteDescritores>> raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return fail(last_error());
    }
    LimiteDescritores out{static_cast<std::uint64_t>(lim.rlim_cur),
                          static_cast<std::uint64_t>(lim.rlim_cur)};
    rlim_t target = lim.rlim_max;
    if (target == RLIM_INFINITY) {
        // An unlimited soft limit is refused (EPERM) above the kernel's own ceiling.
        if (auto ceiling = kernel_ceiling()) {
            target = *ceiling;
        }
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= target) {
        return std::optional(out);
    }
    lim.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return fail(last_error());
    }
    out.depois = static_cast<std::uint64_t>(target);
    return std::optional(out);
}

} // namespace sms::os
