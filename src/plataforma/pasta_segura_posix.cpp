#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace sms::os {

namespace {

// Root, this process's user, or the account the installed service runs as (which owns the
// folder then).
bool trusted_owner(uid_t uid) {
    if (uid == 0 || uid == ::geteuid()) {
        return true;
    }
    auto conta = service_account();
    return conta && conta->uid == uid;
}

Error at(const std::filesystem::path& p, Error e) {
    e.message = path_to_utf8(p) + ": " + e.message;
    return e;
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
        return fail(at(dir, last_error()));
    }
    return reason_for(st);
}

// The folder itself, never through a link: its mode (and, for root, its owner) is set on what
// was checked. Root gives it to the service's account when there is one (the service runs as
// it), else keeps it root's.
Result<> make_mode_private(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return fail(at(dir, last_error()));
    }
    if (auto reason = reason_for(st); !reason.empty()) {
        return fail("a pasta " + path_to_utf8(dir) + " não é a do agente: " + reason);
    }
    // Set even when it already is: only its owner (or root) may, which tells a user without
    // the rights at once.
    if (::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(last_error());
    }
    if (::geteuid() == 0) {
        const auto conta = service_account();
        const uid_t uid = conta ? conta->uid : 0;
        const gid_t gid = conta ? conta->gid : 0;
        if ((st.st_uid != uid || st.st_gid != gid) && ::lchown(dir.c_str(), uid, gid) != 0) {
            return fail(last_error());
        }
    }
    return {};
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
        if (auto r = make_mode_private(dir); !r) {
            return fail(r.error());
        }
        return PastaPropria{};
    }
    if (errno != EEXIST) {
        return fail(last_error());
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
            return fail(
                last_error().context("pôr de lado " + path_to_utf8(dir) + " (" + *reason + ")"));
        }
        aside = name;
    }
    if (!aside) {
        return fail("pôr de lado " + path_to_utf8(dir) + " (" + *reason +
                    "): os nomes de reserva já existem");
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        return fail(at(dir, last_error()));
    }
    if (auto r = make_mode_private(dir); !r) {
        return fail(r.error());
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
        return fail(last_error());
    }
    return {};
}

} // namespace sms::os
