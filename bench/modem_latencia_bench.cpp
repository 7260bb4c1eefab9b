// +CMTI sent by the simulator -> queue file present: 200 SMS spread over 8 ports at random
// moments, each port driven by its real task over a pty. Prints p50 / p90 / p99 / max in
// milliseconds. "seguidas": every SMS on port 1, each sent as soon as the previous one is in
// the queue (back to back, no luck with the port loop's phase).
//
//   modem_latencia_bench [sms=200] [ports=8] [aleatorias|seguidas]
#include "config/fila.hpp"
#include "modem/tarefa.hpp"
#include "simulador.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 200;
    const bool seguidas = argc > 3 && std::string(argv[3]) == "seguidas";
    const int ports = seguidas ? 1 : argc > 2 ? std::atoi(argv[2]) : 8;
    char tmpl[] = "/tmp/modem-latencia-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    fs::path fila = dir / "fila";
    fs::create_directories(fila);

    // File arrivals, stamped the moment the final rename shows up.
    int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(in, fila.c_str(), IN_MOVED_TO);
    std::mutex m;
    std::map<std::string, Clock::time_point> arrived;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        alignas(inotify_event) char buf[8192];
        while (!done) {
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            auto now = Clock::now();
            ssize_t n = ::read(in, buf, sizeof buf);
            for (ssize_t i = 0; i < n;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + i);
                if (ev->len > 0) {
                    std::lock_guard lock(m);
                    arrived.emplace(ev->name, now);
                }
                i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    });

    sms::sim::Simulador sim(ports, dir / "links");
    auto despertar = std::make_shared<sms::config::Notificacao>();
    std::vector<std::jthread> tasks;
    for (int i = 1; i <= ports; ++i) {
        sms::modem::ContextoPorta ctx;
        ctx.chave = "bench";
        ctx.porta = sim.modulo(i).link().string();
        ctx.slot = static_cast<std::uint32_t>(i);
        ctx.estado = std::make_shared<sms::modem::RegistroPorta>();
        ctx.entrada = {fila, despertar};
        tasks.push_back(std::move(*sms::modem::start_port_task(ctx)));
    }
    for (int i = 1; i <= ports; ++i) {
        if (!sim.modulo(i).wait_for("AT+CMGL", 30s)) {
            std::fprintf(stderr, "module %d never initialised\n", i);
            return 1;
        }
    }

    std::mt19937 rng(42);
    std::uniform_int_distribution<int> gap(5, 60);
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        sms::sim::MensagemSim msg;
        msg.texto = "bench " + std::to_string(i) + " código 4821";
        sent[static_cast<std::size_t>(i)] = Clock::now();
        sim.modulo(i % ports + 1).deliver(msg);
        if (!seguidas) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(rng)));
            continue;
        }
        for (auto limit = Clock::now() + 5s; Clock::now() < limit;) {
            {
                std::lock_guard lock(m);
                if (arrived.size() > static_cast<std::size_t>(i)) {
                    break;
                }
            }
            std::this_thread::sleep_for(200us);
        }
    }
    auto end = Clock::now() + 30s;
    while (Clock::now() < end) {
        std::lock_guard lock(m);
        if (arrived.size() >= static_cast<std::size_t>(total)) {
            break;
        }
    }
    done = true;
    watcher.join();

    std::vector<double> ms;
    for (const auto& entry : sms::config::list_queue(fila)) {
        int i = std::atoi(entry.sms.texto.c_str() + 6);
        auto it = arrived.find(entry.path.filename().string());
        if (it == arrived.end() || i < 0 || i >= total) {
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(it->second -
                                                               sent[static_cast<std::size_t>(i)])
                         .count());
    }
    tasks.clear();
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) {
        return ms.empty() ? 0.0
                          : ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
    };
    std::printf("+CMTI -> queue file: %zu of %d SMS over %d ports (%s)\n", ms.size(), total, ports,
                seguidas ? "back to back" : "random moments");
    std::printf("p50 %.1f ms  p90 %.1f ms  p99 %.1f ms  max %.1f ms  (targets p50 <= 15, "
                "p99 <= 40)\n",
                pct(0.50), pct(0.90), pct(0.99), ms.empty() ? 0.0 : ms.back());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ms.size() == static_cast<std::size_t>(total) ? 0 : 1;
}
