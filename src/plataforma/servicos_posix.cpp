#include "plataforma/servicos.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace sms::os {

namespace {

// The one service this build knows: the systemd unit, whatever Windows name is asked for.
std::string systemd_state() {
    auto out = run_systemctl(systemd_show_arguments());
    if (!out) {
        return "não instalado";
    }
    return systemd_state_text(*out);
}

// sd_notify without libsystemd: one datagram to $NOTIFY_SOCKET ("@" is the abstract name).
Result<> notify_systemd(std::string_view message) {
    auto where = get_env("NOTIFY_SOCKET");
    if (!where || where->empty() || where->size() >= sizeof(sockaddr_un::sun_path)) {
        return fail("NOTIFY_SOCKET ausente: o processo não foi iniciado pelo systemd");
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, where->data(), where->size());
    if (addr.sun_path[0] == '@') {
        addr.sun_path[0] = '\0';
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(last_error_text());
    }
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where->size());
    ssize_t n = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&addr), len);
    Error e = n < 0 ? last_error() : Error();
    ::close(fd);
    if (n < 0) {
        return fail(e);
    }
    return {};
}

class SystemdReporter final : public ServiceStatusReporter {
public:
    Result<> report(const ServiceStatus& status) override {
        switch (status.state) {
        case ServiceState::Running:
            return notify_systemd("READY=1\nSTATUS=agente rodando");
        case ServiceState::StopPending:
            return notify_systemd("STOPPING=1\nSTATUS=parando");
        case ServiceState::Stopped:
            return notify_systemd(status.exit_code == 0 ? "STATUS=parado"
                                                        : "STATUS=parado com erro");
        default:
            return {};
        }
    }
};

// SIGTERM (systemd's stop, also at shutdown) and SIGINT reach a pipe; one thread turns them
// into the control handler's STOP. A handler that only writes is safe on any thread.
int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char b = 1;
    (void)!::write(g_stop_pipe[1], &b, 1);
    errno = saved;
}

} // namespace

std::string query_service_state(const std::wstring&) {
    return systemd_state();
}

struct ServiceStateQuery::Impl {};

ServiceStateQuery::ServiceStateQuery(std::wstring) : impl_(std::make_unique<Impl>()) {}

ServiceStateQuery::~ServiceStateQuery() = default;

std::string ServiceStateQuery::state() {
    return systemd_state();
}

bool has_service_manager() {
    return false;
}

Result<std::unique_ptr<ServiceManager>> open_service_manager(bool) {
    return fail(kNoServiceManager);
}

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fail(ec.message());
    }
    return p;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

Result<> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Beside the target, then renamed over it: a running copy keeps its old file (no ETXTBSY)
    // and nobody ever starts a half-written one.
    auto tmp = to;
    tmp += ".novo";
    std::error_code ec;
    std::filesystem::copy_file(from, tmp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        return fail(ec.message());
    }
    if (::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), to.c_str()) != 0) {
        Error e = last_error();
        std::filesystem::remove(tmp, ec);
        return fail(e);
    }
    return {};
}

Result<> make_folder_private(const std::filesystem::path& dir) {
    if (::chmod(dir.c_str(), 0700) != 0) {
        return fail(last_error_text());
    }
    return {};
}

Result<std::unique_ptr<ServiceStatusReporter>> register_control_handler(const std::wstring&,
                                                                        ControlHandler handler) {
    static std::once_flag once;
    Result<> piped;
    std::call_once(once, [&] {
        if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
            piped = fail(last_error_text());
            return;
        }
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    });
    if (!piped) {
        return fail(piped.error());
    }
    // Like the dispatcher's thread: it lives until the process ends.
    std::thread([handler = std::move(handler)] {
        char b = 0;
        for (;;) {
            ssize_t n = ::read(g_stop_pipe[0], &b, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            handler(kControlStop);
        }
    }).detach();
    return std::make_unique<SystemdReporter>();
}

Result<> run_service_dispatcher(const std::wstring&, std::function<void()> entry) {
    // Started by hand there is no one to report to: `executar` is the terminal's mode.
    if (auto where = get_env("NOTIFY_SOCKET"); !where || where->empty()) {
        return fail("NOTIFY_SOCKET ausente: o processo não foi iniciado pelo systemd");
    }
    entry();
    return {};
}

} // namespace sms::os
