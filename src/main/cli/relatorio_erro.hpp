#pragma once

#include "plataforma/erro.hpp"

#include <string>

namespace sms::cli {
// "Error: {message}" and, when there are causes, a blank line, "Caused by:" and each cause
// indented by four spaces, numbered from 0 when there are several.
std::string format_error_report(const Error& e);
} // namespace sms::cli
