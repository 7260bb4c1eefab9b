#pragma once
// Option lookup and the linking code's place on the command line.

#include "plataforma/erro.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sms::cli {

inline constexpr std::string_view kUsageVincular =
    "uso: sms-agent vincular <CÓDIGO> [--chipeira <COM>] [--painel <URL>]";

// The argument right after the first one equal to `name` (command included in the search),
// whatever it is; absent when the option is missing or last.
std::optional<std::string> find_option(const std::vector<std::string>& args, std::string_view name);

// `vincular`'s code: the words right after the command, up to the first "--" argument. One
// word is the code as typed; several (the code read aloud, "HYJ7 KDDR 7KMP") are joined when
// together they make the 12 letters and digits of a code. No word, or anything left over
// besides --chipeira and --painel with their values, is the usage error of `vincular`, so a
// mistyped line never spends a good code.
Result<std::string> linking_code(const std::vector<std::string>& args);

} // namespace sms::cli
