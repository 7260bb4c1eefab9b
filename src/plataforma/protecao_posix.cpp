#include "plataforma/arquivos.hpp"
#include "plataforma/protecao.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/systemd.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sms::os {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Wiped when it leaves scope, so the key does not linger on the stack.
struct KeyHolder {
    Key k{};
    ~KeyHolder() { sodium_memzero(k.data(), k.size()); }
};

Result<> sodium_ready() {
    static const int rc = sodium_init(); // thread-safe and idempotent
    if (rc < 0) {
        return fail("libsodium não inicializou");
    }
    return {};
}

// Reads an existing key file. ENOENT comes back as errno for the caller to decide.
Result<> read_key(const std::filesystem::path& path, Key& key, int& err) {
    err = 0;
    // O_NOFOLLOW: a planted symlink must not choose our key for us.
    Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) {
        err = errno;
        return fail(last_error());
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        err = errno;
        return fail(last_error());
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) {
        return fail("chave da máquina inválida em " + path_to_utf8(path));
    }
    // Whoever else could read it could open every credential; whoever could write it could
    // choose the key. Refused rather than repaired: it may have been read already.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail("chave da máquina com permissões abertas a outros usuários em " +
                    path_to_utf8(path) + ": deve ser só do dono (0600)");
    }
    size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(n < 0 ? last_error_text()
                              : "chave da máquina inválida em " + path_to_utf8(path));
        }
        got += static_cast<size_t>(n);
    }
    return {};
}

// Writes a fresh key under a private temporary name and links it into place, so a reader
// never sees a half-written key and two first users agree on one key.
Result<> create_key(const std::filesystem::path& path) {
    if (auto made = create_dirs(path.parent_path()); !made) {
        return made;
    }
    unsigned char suffix[8];
    randombytes_buf(suffix, sizeof suffix);
    std::string tmp = path.string() + "." + std::to_string(::getpid()) + "-";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : suffix) {
        tmp += hex[b >> 4];
        tmp += hex[b & 15];
    }
    tmp += ".tmp";

    KeyHolder fresh;
    crypto_secretbox_keygen(fresh.k.data());
    {
        Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (f.fd < 0) {
            return fail(last_error());
        }
        size_t put = 0;
        while (put < fresh.k.size()) {
            ssize_t n = ::write(f.fd, fresh.k.data() + put, fresh.k.size() - put);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                Error e = last_error();
                ::unlink(tmp.c_str());
                return fail(e);
            }
            put += static_cast<size_t>(n);
        }
        if (::fsync(f.fd) != 0) {
            Error e = last_error();
            ::unlink(tmp.c_str());
            return fail(e);
        }
        // Made by root for the service, which runs as its own account and must read it.
        if (::geteuid() == 0) {
            if (auto conta = service_account()) {
                (void)!::fchown(f.fd, conta->uid, conta->gid);
            }
        }
    }
    int rc = ::link(tmp.c_str(), path.c_str());
    int link_err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && link_err != EEXIST) { // EEXIST: another process made it first; use theirs
        return fail(os_error(static_cast<unsigned long>(link_err)));
    }
    return {};
}

Result<> machine_key(Key& key, bool create) {
    const auto path = machine_key_path();
    int err = 0;
    auto r = read_key(path, key, err);
    if (r || err != ENOENT || !create) {
        return r;
    }
    if (auto made = create_key(path); !made) {
        return made;
    }
    return read_key(path, key, err);
}

} // namespace

std::filesystem::path machine_key_path() {
    return program_data_root() / ".sms-olvan-chave";
}

Result<std::string> protect(std::string_view plain) {
    if (auto ok = sodium_ready(); !ok) {
        return fail(ok.error());
    }
    KeyHolder key;
    if (auto k = machine_key(key.k, true); !k) {
        return fail(k.error());
    }
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key.k.data());
    return out;
}

Result<std::string> unprotect(std::string_view sealed) {
    if (auto ok = sodium_ready(); !ok) {
        return fail(ok.error());
    }
    constexpr size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (sealed.size() < overhead) {
        return fail("dados protegidos incompletos");
    }
    // Reading never creates a key: data sealed elsewhere cannot open with a new one anyway.
    KeyHolder key;
    if (auto k = machine_key(key.k, false); !k) {
        return fail(k.error());
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - overhead, '\0');
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
            sealed.size() - crypto_secretbox_NONCEBYTES, nonce, key.k.data()) != 0) {
        return fail("dados protegidos inválidos ou de outra máquina");
    }
    return plain;
}

} // namespace sms::os
