#include "plataforma/interrupcao.hpp"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace sms::os {

void stop_on_interrupt(std::stop_source fonte) {
    // Blocked here, inherited by every later thread, taken only by the watcher below.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, fonte]() mutable {
        int sig = 0;
        sigwait(&set, &sig);
        fonte.request_stop();
        // A second interrupt ends the process the usual way.
        sigwait(&set, &sig);
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }).detach();
}

} // namespace sms::os
