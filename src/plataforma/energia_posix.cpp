#include "plataforma/energia.hpp"

namespace sms::os {

Result<> keep_system_awake(bool) {
    return {};
}

} // namespace sms::os
