#include "plataforma/janela.hpp"

namespace sms::os {

std::optional<WorkArea> desktop_work_area() {
    return std::nullopt;
}

void use_dark_title_bar() {}

} // namespace sms::os
