#include "plataforma/hora_local.hpp"

#include <ctime>

namespace sms::os {

std::chrono::minutes utc_offset(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    if (::localtime_r(&s, &local) == nullptr) {
        return std::chrono::minutes(0);
    }
    return std::chrono::minutes(local.tm_gmtoff / 60);
}

} // namespace sms::os
