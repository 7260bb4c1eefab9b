#include "plataforma/arquivos.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace sms::os {

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
} // namespace

std::filesystem::path program_data_root() {
    if (auto v = get_env("ProgramData"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    return "/var/lib";
}

Result<std::string> read_file(const std::filesystem::path& p) {
    Fd f{::open(p.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        return fail(last_error());
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

ArquivoNovo::~ArquivoNovo() {
    if (nativo_ >= 0) {
        ::close(static_cast<int>(nativo_));
    }
}

Result<> ArquivoNovo::close(bool duravel) {
    const int fd = static_cast<int>(std::exchange(nativo_, -1));
    if (duravel && ::fsync(fd) != 0) {
        auto why = last_error();
        ::close(fd);
        return fail(std::move(why));
    }
    if (::close(fd) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<ArquivoNovo> create_file(const std::filesystem::path& p, std::string_view bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(last_error());
    }
    ArquivoNovo f(fd);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    adopt_folder_owner(p);
    return f;
}

Result<> replace_file(const std::filesystem::path& tmp, const std::filesystem::path& final_path,
                      bool duravel) {
    if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
        return fail(last_error());
    }
    if (duravel) {
        // The new name lives in the folder: flush the folder too.
        return sync_dir(final_path.parent_path());
    }
    return {};
}

Result<> replace_file_grouped(const std::filesystem::path& tmp,
                              const std::filesystem::path& final_path) {
    return replace_file(tmp, final_path, /*duravel=*/false);
}

Result<> sync_dir(const std::filesystem::path& dir) {
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0 || ::fsync(d.fd) != 0) {
        return fail(last_error());
    }
    return {};
}

} // namespace sms::os
