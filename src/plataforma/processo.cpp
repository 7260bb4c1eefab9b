#include "plataforma/processo.hpp"

namespace sms::os {

Result<ProcessResult> run_process(std::string_view program, std::span<const std::string> args) {
    return run_process_limited(program, args, {});
}

std::string run_timed_out_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    const std::string when =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "o programa passou de " + when + " e foi encerrado";
}

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, then the quote itself is escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so it stays a closing quote.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(std::string_view program, std::span<const std::string> args) {
    std::string line;
    const bool quoted = program.find_first_of(" \t") != std::string_view::npos;
    if (quoted) {
        line += '"';
    }
    line.append(program);
    if (quoted) {
        line += '"';
    }
    for (const auto& a : args) {
        line += ' ';
        line += quote_windows_argument(a);
    }
    return line;
}

} // namespace sms::os
