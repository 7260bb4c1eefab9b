#include "plataforma/filho_posix.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

Result<ProcessResult> run_process(std::string_view program, std::span<const std::string> args) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        return fail(last_error_text());
    }
    Fd rd{p[0]}, wr{p[1]};

    FileActions fa;
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.fa, wr.fd, 1);
    posix_spawn_file_actions_addopen(&fa.fa, 2, "/dev/null", O_WRONLY, 0);

    AtributosFilho attr;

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

    ProcessResult result;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(rd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(last_error_text());
        }
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

} // namespace sms::os
