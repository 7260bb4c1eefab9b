#include "plataforma/servicos.hpp"

namespace sms::os {

std::string service_state_text(ServiceState state) {
    switch (state) {
    case ServiceState::Running:
        return "rodando";
    case ServiceState::Stopped:
        return "parado";
    case ServiceState::StartPending:
        return "StartPending";
    case ServiceState::StopPending:
        return "StopPending";
    case ServiceState::ContinuePending:
        return "ContinuePending";
    case ServiceState::PausePending:
        return "PausePending";
    case ServiceState::Paused:
        return "Paused";
    }
    return "não instalado";
}

} // namespace sms::os
