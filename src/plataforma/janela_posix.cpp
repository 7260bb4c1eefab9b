#include "plataforma/janela.hpp"

namespace sms::os {

std::optional<WorkArea> desktop_work_area() {
    return std::nullopt;
}

void use_dark_title_bar() {}

void keep_input_modules_loaded() {}

void show_error_box(std::string_view, std::string_view) {}

} // namespace sms::os
