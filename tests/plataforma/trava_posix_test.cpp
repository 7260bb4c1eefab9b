#include "plataforma/trava.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace sms {
namespace {

// The holder is another process killed with SIGKILL (no destructor runs, the file stays): the
// OS drops its lock, so the lock is taken over at once.
TEST(TravaArquivoPosix, HolderKilledLockTakenOver) {
    test::TempDir dir;
    const auto path = dir / "chave.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = os::TravaArquivo::try_take(path);
        char ok = held && *held ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, '1');
    auto busy = os::TravaArquivo::try_take(path);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy) << "held by the living child";

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a killed holder leaves its file";
    auto taken = os::TravaArquivo::try_take(path);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
}

} // namespace
} // namespace sms
