#include "modem/duravel.hpp"
#include "modem/duravel_registro.hpp"

#include <mutex>

namespace sms::test::duravel {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_events;
bool g_on = false;
std::function<void()> g_before_sync_dir;
} // namespace

void before_sync_dir(std::function<void()> f) {
    std::lock_guard lock(g_mutex);
    g_before_sync_dir = std::move(f);
}

void run_before_sync_dir() {
    std::function<void()> f;
    {
        std::lock_guard lock(g_mutex);
        f = g_before_sync_dir;
    }
    if (f) {
        f();
    }
}

void start() {
    install_hooks();
    std::lock_guard lock(g_mutex);
    g_events.clear();
    g_on = true;
}

void stop() {
    std::lock_guard lock(g_mutex);
    g_on = false;
}

std::vector<std::string> events() {
    std::lock_guard lock(g_mutex);
    return g_events;
}

void note(std::string event) {
    std::lock_guard lock(g_mutex);
    if (g_on) {
        g_events.push_back(std::move(event));
    }
}

} // namespace sms::test::duravel
