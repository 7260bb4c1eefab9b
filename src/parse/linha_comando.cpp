#include "parse/linha_comando.hpp"

namespace sms::parse {

namespace {
bool blank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();

    // Program name: no escapes at all.
    std::string program;
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') {
            program += line[i++];
        }
        if (i < n) {
            ++i; // closing quote
        }
    } else {
        while (i < n && !blank(line[i])) {
            program += line[i++];
        }
    }
    out.push_back(std::move(program));

    for (;;) {
        while (i < n && blank(line[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (c == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // an even count leaves the quote to be handled as a quote
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (blank(c) && !quoted) {
                break;
            }
            arg += c;
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

} // namespace sms::parse
