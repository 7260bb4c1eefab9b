#include "plataforma/aleatorio.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace sms::os {

Result<> random_bytes(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto chunk = static_cast<ULONG>(
            std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "BCryptGenRandom falhou (NTSTATUS 0x%08lx)",
                          static_cast<unsigned long>(status));
            return fail(text);
        }
        done += chunk;
    }
    return {};
}

} // namespace sms::os
