#include "plataforma/filho_posix.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stop_token>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sms::os {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

} // namespace

Result<ProcessResult> run_process_limited(std::string_view program,
                                          std::span<const std::string> args,
                                          const RunLimits& limits) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        return fail(last_error_text());
    }
    Fd rd{p[0]}, wr{p[1]};
    int w[2];
    if (::pipe2(w, O_CLOEXEC | O_NONBLOCK) != 0) {
        return fail(last_error_text());
    }
    Fd wake_rd{w[0]}, wake_wr{w[1]};

    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.fa, wr.fd, 1);
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);

    AtributosFilho attr;
    // A group of its own, so ending the run ends what the program started too.
    short spawn_flags = 0;
    posix_spawnattr_getflags(&attr.a, &spawn_flags);
    posix_spawnattr_setflags(&attr.a, static_cast<short>(spawn_flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(&attr.a, 0);

    std::string prog(program);
    std::vector<char*> argv;
    argv.push_back(prog.data());
    std::vector<std::string> copies(args.begin(), args.end());
    for (auto& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), &fa.fa, &attr.a, argv.data(), environ);
    if (rc != 0) {
        return fail(error_text(static_cast<unsigned long>(rc)));
    }
    wr.reset(); // our copy of the write end would keep the pipe from ever ending

    std::stop_callback on_stop(limits.stop, [&] {
        const char b = 1;
        (void)!::write(wake_wr.fd, &b, 1);
    });
    const bool limited = limits.limit.count() > 0;
    const auto deadline = std::chrono::steady_clock::now() + limits.limit;
    std::optional<std::string> ended;

    ProcessResult result;
    char buf[65536];
    for (;;) {
        int timeout = -1;
        if (limited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[2] = {{rd.fd, POLLIN, 0}, {wake_rd.fd, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            ended = run_timed_out_text(limits.limit);
            break;
        }
        if (n > 0 && (fds[1].revents & POLLIN) != 0) {
            ended = kRunStoppedText;
            break;
        }
        ssize_t got = ::read(rd.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.output.append(buf, static_cast<size_t>(got));
    }
    if (ended) {
        ::kill(-pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_error_text());
        }
    }
    if (ended) {
        return fail(*ended);
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

} // namespace sms::os
