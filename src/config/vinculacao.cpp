#include "config/vinculacao.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/trava.hpp"

#include <optional>
#include <thread>

namespace sms::config {

namespace {

Result<os::TravaArquivo> take_link_lock(std::string_view chave, const LinkLockWait& wait) {
    const auto path = link_lock_path(chave);
    auto sleep = wait.sleep ? wait.sleep
                            : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    // Counted in rounds, not read off a clock, so an injected sleep makes the wait instant.
    const auto rounds = wait.limit / kLinkLockPoll + 1;
    for (auto round = decltype(rounds){0}; round < rounds; ++round) {
        auto lock = os::TravaArquivo::try_take(path);
        if (!lock) {
            return fail(lock.error().context("não consegui reservar a chipeira para vincular (" +
                                             os::path_to_utf8(path) + ")"));
        }
        if (*lock) {
            return std::move(**lock);
        }
        sleep(kLinkLockPoll);
    }
    return fail(std::string(kLinkBusy));
}

} // namespace

std::filesystem::path link_lock_path(std::string_view chave) {
    return credentials_dir() / os::path_from_utf8(std::string(chave) + ".lock");
}

Result<Credencial> link_chipeira(std::string_view chave,
                                 const std::function<Result<Credencial>()>& pair,
                                 const LinkLockWait& wait) {
    if (auto free = ensure_not_linked(chave); !free) {
        return fail(free.error());
    }
    // The lock file needs its folder; when it cannot be made, the write test says why.
    if (auto made = os::create_dirs(credentials_dir()); !made) {
        if (auto writable = check_writable(); !writable) {
            return fail(writable.error());
        }
        return fail(made.error());
    }
    auto lock = take_link_lock(chave, wait);
    if (!lock) {
        return fail(lock.error());
    }
    // Whoever held the lock before us may have linked it meanwhile.
    if (auto free = ensure_not_linked(chave); !free) {
        return fail(free.error());
    }
    if (auto writable = check_writable(); !writable) {
        return fail(writable.error());
    }
    auto cred = pair();
    if (!cred) {
        return fail(cred.error());
    }
    if (auto saved = save_new_credential(*cred); !saved) {
        return fail(saved.error());
    }
    return cred;
}

} // namespace sms::config
