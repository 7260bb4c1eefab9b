#include "main/cli/relatorio_erro.hpp"

namespace sms::cli {

std::string format_error_report(const Error& e) {
    std::string out = "Error: " + e.message + "\n";
    if (e.causes.empty()) {
        return out;
    }
    out += "\nCaused by:\n";
    if (e.causes.size() == 1) {
        out += "    " + e.causes.front() + "\n";
        return out;
    }
    for (size_t i = 0; i < e.causes.size(); ++i) {
        out += "    " + std::to_string(i) + ": " + e.causes[i] + "\n";
    }
    return out;
}

} // namespace sms::cli
