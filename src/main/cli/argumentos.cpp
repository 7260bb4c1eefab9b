#include "main/cli/argumentos.hpp"

namespace sms::cli {

std::optional<std::string> find_option(const std::vector<std::string>& args,
                                       std::string_view name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 < args.size()) {
                return args[i + 1];
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> linking_code(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1].starts_with("--")) {
        return std::nullopt;
    }
    return args[1];
}

} // namespace sms::cli
