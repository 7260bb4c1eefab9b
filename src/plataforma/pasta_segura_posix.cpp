#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/sistema.hpp"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace sms::os {

namespace {

// The system user the installed service runs as; it owns the data folder then.
constexpr const char* kServiceUser = "sms-olvan";

bool trusted_owner(uid_t uid) {
    if (uid == 0 || uid == ::geteuid()) {
        return true;
    }
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(4096);
    return ::getpwnam_r(kServiceUser, &pw, buf.data(), buf.size(), &found) == 0 &&
           found != nullptr && found->pw_uid == uid;
}

std::string reason_for(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        return "é um link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "não é uma pasta";
    }
    if (!trusted_owner(st.st_uid)) {
        return "o dono não é o root nem o usuário do serviço";
    }
    return {};
}

// Why what stands at `dir` is not ours (empty: it is), looked at without following a link.
Result<std::string> inspect(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return fail(path_to_utf8(dir) + ": " + last_error_text());
    }
    return reason_for(st);
}

// The folder itself, never through a link: its mode is set on what was checked.
Result<> make_mode_private(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail(path_to_utf8(dir) + ": " + last_error_text());
    }
    struct stat st {};
    Result<> out;
    if (::fstat(fd, &st) != 0) {
        out = fail(path_to_utf8(dir) + ": " + last_error_text());
    } else if (auto reason = reason_for(st); !reason.empty()) {
        out = fail("a pasta " + path_to_utf8(dir) + " não é a do agente: " + reason);
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        out = fail(path_to_utf8(dir) + ": " + last_error_text());
    }
    ::close(fd);
    return out;
}

} // namespace

Result<PastaPropria> make_private_dir(const std::filesystem::path& dir) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = create_dirs(dir.parent_path()); !r) {
            return fail(r.error());
        }
    }
    // Created 0700 at once (the umask only takes rights away), so it is never open to others.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return PastaPropria{};
    }
    if (errno != EEXIST) {
        return fail(last_error_text());
    }
    auto reason = inspect(dir);
    if (!reason) {
        return fail(reason.error());
    }
    if (reason->empty()) {
        if (auto r = make_mode_private(dir); !r) {
            return fail(r.error());
        }
        return PastaPropria{};
    }
    // rename(2) moves a link itself. Whoever prepared the folder may hold descriptors into it:
    // a fresh one is the only folder they cannot reach.
    const std::string stamp = aside_stamp();
    std::optional<std::filesystem::path> aside;
    for (int attempt = 1; attempt <= 9 && !aside; ++attempt) {
        const auto name = aside_path(dir, stamp, attempt);
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0) {
            continue; // rename(2) would replace an empty folder of that name
        }
        if (::rename(dir.c_str(), name.c_str()) != 0) {
            return fail(Error("pôr de lado " + path_to_utf8(dir) + " (" + *reason + ")",
                              {last_error_text()}));
        }
        aside = name;
    }
    if (!aside) {
        return fail("pôr de lado " + path_to_utf8(dir) + " (" + *reason +
                    "): os nomes de reserva já existem");
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        return fail(path_to_utf8(dir) + ": " + last_error_text());
    }
    return PastaPropria{*aside, *reason};
}

Result<> check_private_dir(const std::filesystem::path& dir) {
    auto reason = inspect(dir);
    if (!reason) {
        return fail(reason.error());
    }
    if (!reason->empty()) {
        return fail("a pasta " + path_to_utf8(dir) + " não é a do agente: " + *reason);
    }
    return {};
}

Result<> restrict_private_dir(const std::filesystem::path& dir) {
    return make_mode_private(dir);
}

Result<> allow_users_to_run(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0755) != 0) {
        return fail(last_error_text());
    }
    return {};
}

} // namespace sms::os
