// 16 idle ports: CPU (user + sys) of this process as a share of one core over 60 s, and its
// peak RSS. The simulator runs as its own process so that only the agent side is measured.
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
#include <string>
#include <thread>
#include <vector>

#ifndef SMS_MODEM_SIM_EXE
#define SMS_MODEM_SIM_EXE "modem-sim"
#endif

using namespace std::chrono_literals;
namespace fs = std::filesystem;
extern char** environ;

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
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);

    std::printf("%d idle ports for %.1f s: CPU %.3f %% of one core (target <= 0.5 %%), peak RSS "
                "%.1f MB (target <= 15 MB)\n",
                ports, wall, 100.0 * cpu / wall, static_cast<double>(r.ru_maxrss) / 1024.0);
    tasks.clear();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
