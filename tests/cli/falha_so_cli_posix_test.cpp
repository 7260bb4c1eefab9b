// What a user who is not root reads when the data folder refuses them: the real EPERM of
// chmod(2) on a folder root owns, said with the path and the way out, the OS's text last.
#include "config/pasta_dados.hpp"
#include "main/cli/comandos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace sms::cli {
namespace {

// Runs the command in a child process as the user nobody; its standard error and exit status.
std::pair<std::string, int> run_as_nobody(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(99);
        }
        auto write_all = [&](std::string_view s) {
            while (!s.empty()) {
                auto n = ::write(fds[1], s.data(), s.size());
                if (n <= 0) {
                    return;
                }
                s.remove_prefix(static_cast<size_t>(n));
            }
        };
        const int rc = dispatch(args, {[](std::string_view) {}, write_all});
        ::_exit(rc);
    }
    ::close(fds[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
        err.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {err, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(FalhaSoCli, NotRootGetsThePathTheAdviceAndTheOsTextLast) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a command as another user";
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"executar"}, {"desvincular"}, {"remover"}}) {
        test::DataRoot root;
        std::filesystem::create_directories(root.data()); // root's, 0700 once secured
        ASSERT_TRUE(config::secure_data_dir());
        // The temporary root itself must let nobody reach the folder's name.
        std::filesystem::permissions(root.root(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::others_exec);
        auto [err, rc] = run_as_nobody(args);
        EXPECT_EQ(rc, 1) << args[0];
        EXPECT_EQ(err, "Error: sem permissão para proteger " + root.data().string() +
                           ": rode com sudo\n\nCaused by:\n    Operation not permitted (os error "
                           "1)\n")
            << args[0];
    }
}

} // namespace
} // namespace sms::cli
