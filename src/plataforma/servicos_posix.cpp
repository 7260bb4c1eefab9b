#include "plataforma/servicos.hpp"

namespace sms::os {

std::string query_service_state(const std::wstring&) {
    return "não instalado";
}

} // namespace sms::os
