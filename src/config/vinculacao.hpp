#pragma once
// Linking a chipeira safely against a second link of the same chipeira started at the same
// time (two `vincular`, or one and the window's link job): from the not-linked check to the
// save, the chipeira's lock "{chave}.lock" in the credential folder is held, so the second
// one waits, then finds the chipeira linked and is refused before it spends its code.

#include "config/credencial.hpp"
#include "plataforma/erro.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace sms::config {

// A pairing takes two requests of at most 20 s each; a wait longer than that means the
// holder is stuck, and the user is told to try again.
inline constexpr std::chrono::milliseconds kLinkLockWait{60'000};
inline constexpr std::chrono::milliseconds kLinkLockPoll{50};

inline constexpr std::string_view kLinkBusy =
    "outra vinculação desta chipeira está em andamento: espere ela terminar e tente de novo";

struct LinkLockWait {
    std::chrono::milliseconds limit = kLinkLockWait;
    // Waits between tries; tests count the rounds instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep;
};

std::filesystem::path link_lock_path(std::string_view chave);

// In this order: the not-linked check (ensure_not_linked), the lock, the check again, the write
// test of the data folder (check_writable), pair(), and save_new_credential with what it
// returned. Any step's failure is returned as is; the lock goes when this returns.
Result<Credencial> link_chipeira(std::string_view chave,
                                 const std::function<Result<Credencial>()>& pair,
                                 const LinkLockWait& wait = {});

} // namespace sms::config
