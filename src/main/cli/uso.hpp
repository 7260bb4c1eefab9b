#pragma once

#include <string>

namespace sms::cli {
// The usage text without the final line feed: 16 lines on Windows; on Linux the PowerShell
// hint is left out (13 lines) and the folder and the service are Linux's.
std::string usage_text();
} // namespace sms::cli
