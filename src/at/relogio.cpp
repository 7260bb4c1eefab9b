#include "at/relogio.hpp"

#include <condition_variable>
#include <mutex>

namespace sms::at {

namespace {

class RelogioReal final : public Relogio {
public:
    Instante now() override { return std::chrono::steady_clock::now(); }

    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, d, [] { return false; });
        return !stop.stop_requested();
    }
};

} // namespace

void Relogio::wait_event(std::chrono::milliseconds d,
                         const std::function<bool(std::chrono::milliseconds)>& wait) {
    (void)wait(d);
}

std::shared_ptr<Relogio> relogio_real() {
    static auto r = std::make_shared<RelogioReal>();
    return r;
}

} // namespace sms::at
