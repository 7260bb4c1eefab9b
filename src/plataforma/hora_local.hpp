#pragma once
// The PC's own clock face: how far local time is from UTC at an instant (daylight saving
// included), for times shown to the user.

#include <chrono>

namespace sms::os {

std::chrono::minutes utc_offset(std::chrono::system_clock::time_point t);

} // namespace sms::os
