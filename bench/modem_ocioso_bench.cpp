// 16 idle ports: CPU (user + sys) of this process as a share of one core over 60 s, its
// voluntary context switches (wake-ups) per second, those of the port threads, anonymous
// memory and peak RSS. The simulator runs as its own process so that only the agent side is
// measured; the ports poll every 20 s, so the polls are in the figures.
//
//   modem_ocioso_bench [seconds=60] [ports=16] [modem-sim path]
#include "modem/tarefa.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef SMS_MODEM_SIM_EXE
#define SMS_MODEM_SIM_EXE "modem-sim"
#endif

using namespace std::chrono_literals;
namespace fs = std::filesystem;
extern char** environ;

// Voluntary context switches of the threads whose name starts with prefix ("" = all).
static long wakeups(const std::string& prefix) {
    long total = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with(prefix)) {
            continue;
        }
        std::ifstream status(t.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                total += std::atol(line.c_str() + 24);
            }
        }
    }
    return total;
}

static long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

static double cpu_seconds() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int ports = argc > 2 ? std::atoi(argv[2]) : 16;
    std::string sim_exe = argc > 3 ? argv[3] : SMS_MODEM_SIM_EXE;
    char tmpl[] = "/tmp/modem-ocioso-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "fila");

    // The simulator reads control lines from a pipe we keep open, and reports on another.
    int to_sim[2], from_sim[2];
    if (::pipe(to_sim) != 0 || ::pipe(from_sim) != 0) {
        return 1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_sim[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from_sim[1], 1);
    std::string n = std::to_string(ports), links = (dir / "links").string();
    std::vector<char*> args{sim_exe.data(), const_cast<char*>("--modules"),
                            n.data(),       const_cast<char*>("--links-dir"),
                            links.data(),   nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, sim_exe.c_str(), &fa, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", sim_exe.c_str());
        return 1;
    }
    ::close(to_sim[0]);
    ::close(from_sim[1]);
    std::string out;
    char buf[4096];
    while (out.find("pronto") == std::string::npos) {
        ssize_t r = ::read(from_sim[0], buf, sizeof buf);
        if (r <= 0) {
            std::fprintf(stderr, "the simulator did not start\n");
            return 1;
        }
        out.append(buf, static_cast<std::size_t>(r));
    }

    auto despertar = std::make_shared<sms::config::Notificacao>();
    std::vector<std::shared_ptr<sms::modem::RegistroPorta>> estados;
    std::vector<std::jthread> tasks;
    for (int i = 1; i <= ports; ++i) {
        sms::modem::ContextoPorta ctx;
        ctx.chave = "bench";
        ctx.porta = (dir / "links" / ("modem" + std::to_string(i))).string();
        ctx.slot = static_cast<std::uint32_t>(i);
        ctx.poll_seconds = 20;
        ctx.estado = std::make_shared<sms::modem::RegistroPorta>();
        ctx.entrada = {dir / "fila", despertar};
        estados.push_back(ctx.estado);
        tasks.push_back(std::move(*sms::modem::start_port_task(ctx)));
    }
    auto ready = [&] {
        for (auto& e : estados) {
            auto c = e->copia();
            if (!c.simPronto || !c.csq) {
                return false;
            }
        }
        return true;
    };
    for (int i = 0; i < 300 && !ready(); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    if (!ready()) {
        std::fprintf(stderr, "the ports did not initialise\n");
        return 1;
    }

    double cpu0 = cpu_seconds();
    long all0 = wakeups(""), ports0 = wakeups("modem-");
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = cpu_seconds() - cpu0;
    long all = wakeups("") - all0, port_wakes = wakeups("modem-") - ports0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);

    std::printf("%d idle ports for %.1f s: CPU %.3f %% of one core (target <= 0.1 %%), peak RSS "
                "%.1f MB, anonymous %.1f MB (target <= 4 MB)\n",
                ports, wall, 100.0 * cpu / wall, static_cast<double>(r.ru_maxrss) / 1024.0,
                static_cast<double>(status_kb("RssAnon:")) / 1024.0);
    std::printf("wake-ups (voluntary context switches): %.1f/s for the process (target <= 20), "
                "%.2f/s per port thread, polls included (%d s polls: %.2f/s each)\n",
                static_cast<double>(all) / wall, static_cast<double>(port_wakes) / wall / ports, 20,
                1.0 / 20);
    tasks.clear();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
