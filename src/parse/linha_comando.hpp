#pragma once
// A Windows command line split as Windows programs split it.

#include <string>
#include <string_view>
#include <vector>

namespace sms::parse {

// Whitespace separates, double quotes group, 2n backslashes before a quote give n backslashes
// and a grouping quote, 2n+1 give n backslashes and a literal quote; inside quotes "" is a
// literal quote. The program name (first item) follows its own rule: up to the next quote
// when it starts with one, else up to whitespace. The result includes the program name.
std::vector<std::string> split_windows_command_line(std::string_view line);

} // namespace sms::parse
