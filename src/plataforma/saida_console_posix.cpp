#include "plataforma/saida_console.hpp"

#include <cerrno>
#include <unistd.h>

namespace sms::os {

namespace {
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}
} // namespace

std::string encode_for_code_page(std::string_view utf8, unsigned) {
    return std::string(utf8); // no code pages here: UTF-8 everywhere
}

bool stdout_takes_colour() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void write_stdout(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}
void write_stderr(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

} // namespace sms::os
