#pragma once

#include <string_view>

namespace sms::cli {
// The usage text, 16 lines without the final line feed.
extern const std::string_view kUsageText;
} // namespace sms::cli
