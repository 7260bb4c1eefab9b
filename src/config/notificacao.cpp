#include "config/notificacao.hpp"

namespace sms::config {

void Notificacao::notify() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    cv_.notify_one();
}

bool Notificacao::try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
}

bool Notificacao::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return permit_; })) {
        return false;
    }
    permit_ = false;
    return true;
}

bool Notificacao::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, stop, timeout, [this] { return permit_; })) {
        return false; // timed out or stop requested
    }
    permit_ = false;
    return true;
}

} // namespace sms::config
