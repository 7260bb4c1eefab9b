// fdopendir(3) of the test executable, counted per folder name, then passed on to the C library:
// every listing of a folder by the standard library's directory iterator passes here.
#include "config/listagens.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

namespace sms::test {
namespace {
std::mutex g_mutex;
std::map<std::string, std::size_t> g_count;

std::string fd_path(int fd) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}
} // namespace

std::size_t listings_of(const std::filesystem::path& dir) {
    std::error_code ec;
    auto real = std::filesystem::canonical(dir, ec);
    std::lock_guard lock(g_mutex);
    auto it = g_count.find((ec ? dir : real).string());
    return it == g_count.end() ? 0 : it->second;
}

} // namespace sms::test

extern "C" DIR* fdopendir(int fd) {
    using Fn = DIR* (*)(int);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fdopendir"));
    auto name = sms::test::fd_path(fd);
    {
        std::lock_guard lock(sms::test::g_mutex);
        ++sms::test::g_count[name];
    }
    return real(fd);
}
