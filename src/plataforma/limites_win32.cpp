#include "plataforma/limites.hpp"

namespace sms::os {

Result<std::optional<LimiteDescritores>> raise_descriptor_limit() {
    // Handles are limited only by memory (the C runtime's own stream limit does not apply: no
    // stdio stream is opened per port).
    return std::optional<LimiteDescritores>();
}

} // namespace sms::os
