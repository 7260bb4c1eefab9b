#include "plataforma/sistema.hpp"
#include "plataforma/trava.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sms::os {

struct TravaArquivo::Impl {
    int fd = -1;
    std::filesystem::path path;
    ~Impl() {
        // Removed while still locked: whoever opened this file meanwhile sees, once it gets
        // the lock, that the path no longer leads to it, and starts over.
        ::unlink(path.c_str());
        ::close(fd);
    }
};

TravaArquivo::TravaArquivo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TravaArquivo::TravaArquivo(TravaArquivo&&) noexcept = default;
TravaArquivo& TravaArquivo::operator=(TravaArquivo&&) noexcept = default;
TravaArquivo::~TravaArquivo() = default;

Result<std::optional<TravaArquivo>> TravaArquivo::try_take(const std::filesystem::path& path) {
    // A few rounds only: each lost round means a holder released in between.
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return fail(last_error());
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) {
                return std::optional<TravaArquivo>();
            }
            return fail(os_error(static_cast<unsigned long>(err)));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            auto impl = std::make_unique<Impl>();
            impl->fd = fd;
            impl->path = path;
            return std::optional<TravaArquivo>(TravaArquivo(std::move(impl)));
        }
        ::close(fd); // the file we locked was released and removed under us
    }
    return std::optional<TravaArquivo>();
}

} // namespace sms::os
