#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace sms::os {

Result<> make_private_dir(const std::filesystem::path& dir) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = create_dirs(dir.parent_path()); !r) {
            return r;
        }
    }
    // Created 0700 at once (the umask only takes rights away), so it is never open to others.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(last_error());
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        return fail(last_error());
    }
    // Root gives it to the service's account when there is one (the service runs as it),
    // else keeps it root's.
    if (::geteuid() == 0) {
        const auto conta = service_account();
        const uid_t uid = conta ? conta->uid : 0;
        const gid_t gid = conta ? conta->gid : 0;
        if (::chown(dir.c_str(), uid, gid) != 0) {
            return fail(last_error());
        }
    }
    return {};
}

Result<> allow_users_to_run(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0755) != 0) {
        return fail(last_error());
    }
    return {};
}

} // namespace sms::os
