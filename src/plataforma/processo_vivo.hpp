#pragma once
// This process's id and whether another one still runs: enough to say who holds the agent's
// instance lock.

#include <cstdint>

namespace sms::os {

std::uint32_t current_process_id();

// True while a process with this id exists, also one this user may not touch (another user's
// or the system's). Ids are reused after a process ends: callers pair this with a lock.
bool process_running(std::uint32_t pid);

} // namespace sms::os
