#pragma once
// Threads: a name the debugger and the process listing show.

#include <string_view>

namespace sms::os {

// Names the calling thread (POSIX keeps the first 15 bytes). Best effort: never fails.
void set_thread_name(std::string_view name);

} // namespace sms::os
