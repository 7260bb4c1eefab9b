#include "plataforma/sistema.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace sms::os {

std::string error_text(unsigned long code) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() {
    return error_text(static_cast<unsigned long>(errno));
}

Error os_error(unsigned long code) {
    Error e(error_text(code));
    e.codigo_so = code;
    return e;
}

Error last_error() {
    return os_error(static_cast<unsigned long>(errno));
}

std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string(v);
}

void set_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

std::optional<std::string> raw_command_line() {
    return std::nullopt;
}

void attach_parent_console() {}

} // namespace sms::os
