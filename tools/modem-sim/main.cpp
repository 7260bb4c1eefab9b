// modem-sim: GSM modules on pseudo-terminals, driven by control lines on standard input and,
// with --control, on a Unix socket (one connection at a time per client thread).
#include "simulador.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> g_quit{false};

void usage() {
    std::fprintf(stderr, "uso: modem-sim --modules N --links-dir DIR [--control SOCKET]\n"
                         "     [--no-stdin] [--default-mode 0|1] [--familia NOME]\n");
}

void serve_client(sms::sim::Simulador& sim, int fd) {
    std::string buf;
    char chunk[1024];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t pos;
        while ((pos = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, pos);
            buf.erase(0, pos + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string reply = sms::sim::control(sim, line);
            if (::write(fd, reply.data(), reply.size()) < 0) {
                break;
            }
            if (reply == "bye\n") {
                g_quit = true;
                ::close(fd);
                return;
            }
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    int modules = 1;
    std::string links_dir;
    std::string control_path;
    bool use_stdin = true;
    int default_mode = 1;
    std::string nome_familia = "padrao";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--modules" && i + 1 < argc) {
            modules = std::atoi(argv[++i]);
        } else if (a == "--links-dir" && i + 1 < argc) {
            links_dir = argv[++i];
        } else if (a == "--control" && i + 1 < argc) {
            control_path = argv[++i];
        } else if (a == "--default-mode" && i + 1 < argc &&
                   (std::string(argv[i + 1]) == "0" || std::string(argv[i + 1]) == "1")) {
            default_mode = std::atoi(argv[++i]);
        } else if (a == "--familia" && i + 1 < argc) {
            nome_familia = argv[++i];
        } else if (a == "--no-stdin") {
            use_stdin = false;
        } else {
            usage();
            return 2;
        }
    }
    if (links_dir.empty() || modules < 1) {
        usage();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, [](int) { g_quit = true; });
    std::signal(SIGINT, [](int) { g_quit = true; });

    sms::sim::Familia fam;
    try {
        fam = sms::sim::familia(nome_familia);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modem-sim: %s\n", e.what());
        return 2;
    }
    sms::sim::Simulador sim(modules, links_dir);
    for (int i = 1; i <= modules; ++i) {
        sim.modulo(i).set_familia(fam);
        sim.modulo(i).set_default_mode(default_mode, true); // before anyone opens a port
    }

    int server = -1;
    if (!control_path.empty()) {
        server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (control_path.size() >= sizeof addr.sun_path) {
            std::fprintf(stderr, "modem-sim: caminho do socket longo demais\n");
            return 2;
        }
        std::strcpy(addr.sun_path, control_path.c_str());
        ::unlink(control_path.c_str());
        if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(server, 8) != 0) {
            std::perror("modem-sim: socket de controle");
            return 1;
        }
        std::thread([&sim, server] {
            for (;;) {
                int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return;
                }
                std::thread(serve_client, std::ref(sim), c).detach();
            }
        }).detach();
    }

    std::cout << sms::sim::control(sim, "list");
    std::cout << "pronto" << std::endl;

    if (use_stdin) {
        std::thread([&sim] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::string reply = sms::sim::control(sim, line);
                std::cout << reply << std::flush;
                if (reply == "bye\n") {
                    break;
                }
            }
            // End of input ends the simulator unless a control socket keeps it up.
            g_quit = true;
        }).detach();
        if (!control_path.empty()) {
            // stdin is optional with a socket: only "quit" or a signal end the run then.
            std::cin.tie(nullptr);
        }
    }
    while (!g_quit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!control_path.empty()) {
        ::unlink(control_path.c_str());
    }
    std::cout.flush();
    std::_Exit(0); // detached control threads may still block in reads
}
