// fsync(2) and rename(2) of the test executable: recorded, then passed on to the C library.
// The agent's code is linked into this executable, so its calls land here.
#include "modem/duravel.hpp"
#include "modem/duravel_registro.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

namespace sms::test::duravel {

void install_hooks() {}

namespace {
std::string fd_name(int fd) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) {
        return "?";
    }
    return std::filesystem::path(std::string(target, static_cast<std::size_t>(n)))
        .filename()
        .string();
}
} // namespace

} // namespace sms::test::duravel

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (dir) {
        sms::test::duravel::run_before_sync_dir();
    }
    const int r = real(fd);
    sms::test::duravel::note((dir ? "sync-dir " : "sync-file ") + sms::test::duravel::fd_name(fd));
    return r;
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using Fn = int (*)(const char*, const char*);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
    const int r = real(from, to);
    if (r == 0) {
        sms::test::duravel::note("rename " + std::filesystem::path(from).filename().string() + " " +
                                 std::filesystem::path(to).filename().string());
    }
    return r;
}
