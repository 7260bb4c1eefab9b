#include "plataforma/aleatorio.hpp"
#include "plataforma/sistema.hpp"

#include <sys/random.h>

#include <cerrno>

namespace sms::os {

Result<> random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace sms::os
