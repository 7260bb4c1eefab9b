#include "plataforma/marca_web.hpp"

namespace sms::os {

Result<> remove_mark_of_the_web(const std::filesystem::path&) {
    return {};
}

} // namespace sms::os
