#include "plataforma/hora_local.hpp"

#include <windows.h>

namespace sms::os {

std::chrono::minutes utc_offset(std::chrono::system_clock::time_point t) {
    // 100 ns ticks since 1601, as FILETIME counts.
    const auto since_1970 =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const ULONGLONG ticks = (static_cast<ULONGLONG>(since_1970) + 11644473600ULL) * 10000000ULL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc_st{}, local_st{};
    FILETIME local{};
    if (!FileTimeToSystemTime(&utc, &utc_st) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc_st, &local_st) ||
        !SystemTimeToFileTime(&local_st, &local)) {
        return std::chrono::minutes(0);
    }
    const auto l = (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    const auto u = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    const long long diff = static_cast<long long>(l) - static_cast<long long>(u);
    return std::chrono::minutes(diff / (10000000LL * 60));
}

} // namespace sms::os
