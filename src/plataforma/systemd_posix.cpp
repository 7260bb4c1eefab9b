#include "plataforma/arquivos.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sms::os {

namespace {

// By full path: root's PATH is not ours to trust.
constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kUseradd = "/usr/sbin/useradd";
constexpr const char* kNologin = "/usr/sbin/nologin";

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) {
        s += ' ';
        s += a;
    }
    return s;
}

} // namespace

ServiceHost service_host() {
    return ServiceHost::Systemd;
}

bool systemd_running() {
    struct stat st {};
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool running_as_root() {
    return ::geteuid() == 0;
}

Result<Conta> service_account() {
    // getpwnam_r: the agent's other threads may look names up too.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = ::getpwnam_r(kServiceAccount, &pw, buf.data(), buf.size(), &found);
    if (rc != 0) {
        return fail(error_text(static_cast<unsigned long>(rc)));
    }
    if (!found) {
        return fail(std::string("a conta ") + kServiceAccount + " não existe");
    }
    return Conta{pw.pw_uid, pw.pw_gid};
}

Result<> ensure_service_account(const std::filesystem::path& home) {
    if (service_account()) {
        return {};
    }
    const std::vector<std::string> args = {"--system",         "--user-group",    "--groups",
                                           kSerialGroup,       "--home-dir",      home.string(),
                                           "--no-create-home", "--shell",         kNologin,
                                           "--comment",        "SMS Olvan agent", kServiceAccount};
    auto r = run_process(kUseradd, args);
    if (!r) {
        return fail(Error("não foi possível criar a conta " + std::string(kServiceAccount),
                          {r.error().message}));
    }
    if (r->exit_code != 0) {
        return fail("useradd" + joined(args) + " falhou (código " + std::to_string(r->exit_code) +
                    ")");
    }
    return {};
}

Result<> give_to_service_account(const std::filesystem::path& path) {
    auto conta = service_account();
    if (!conta) {
        return fail(conta.error());
    }
    auto give = [&](const std::filesystem::path& p) -> Result<> {
        if (::lchown(p.c_str(), conta->uid, conta->gid) != 0 && errno != ENOENT) {
            return fail(Error(last_error_text(), {path_to_utf8(p)}));
        }
        return {};
    };
    if (auto r = give(path); !r) {
        return r;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        return {};
    }
    // Links inside are handed over themselves, never what they point at.
    for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (auto r = give(it->path()); !r) {
            return r;
        }
    }
    if (ec) {
        return fail(Error(ec.message(), {path_to_utf8(path)}));
    }
    return {};
}

void adopt_folder_owner(const std::filesystem::path& entry) {
    if (::geteuid() != 0) {
        return;
    }
    const auto folder = entry.parent_path();
    struct stat dir {};
    struct stat own {};
    if (::lstat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) ||
        dir.st_uid == 0) {
        return;
    }
    if (::lstat(entry.c_str(), &own) != 0 || own.st_uid != 0) {
        return;
    }
    // Best effort: the service's start gives its folder back to it anyway (StateDirectory=).
    (void)!::lchown(entry.c_str(), dir.st_uid, dir.st_gid);
}

Result<std::string> run_systemctl(const std::vector<std::string>& args) {
    auto r = run_process(kSystemctl, args);
    if (!r) {
        return fail(Error("não foi possível executar o systemctl", {r.error().message}));
    }
    if (r->exit_code != 0) {
        return fail("systemctl" + joined(args) + " falhou (código " + std::to_string(r->exit_code) +
                    ")");
    }
    return r->output;
}

} // namespace sms::os
