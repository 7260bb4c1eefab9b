#include "assistente/estado_servico.hpp"

namespace sms::assistente {

std::string EstadoServico::get() {
    if (text_ && held_ > 0) {
        return *text_;
    }
    const Instant now = now_();
    const bool stale = stale_.exchange(false);
    if (!text_ || stale || now - asked_at_ >= kServiceStateMaxAge) {
        text_ = query_();
        asked_at_ = now;
    }
    return *text_;
}

} // namespace sms::assistente
