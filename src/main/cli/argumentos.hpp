#pragma once
// Option lookup and the linking code's place on the command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::cli {

// The argument right after the first one equal to `name` (command included in the search),
// whatever it is; absent when the option is missing or last.
std::optional<std::string> find_option(const std::vector<std::string>& args, std::string_view name);

// `vincular`'s code: the second argument, unless it is missing or begins with "--".
std::optional<std::string> linking_code(const std::vector<std::string>& args);

} // namespace sms::cli
