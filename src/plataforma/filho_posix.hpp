#pragma once
// Spawn attributes every child of ours gets (only included by *_posix.cpp files): the agent
// blocks SIGINT/SIGTERM to wait on them and may ignore SIGPIPE; a child must inherit neither.

#include <csignal>
#include <spawn.h>

namespace sms::os {

struct AtributosFilho {
    posix_spawnattr_t a;
    AtributosFilho() {
        posix_spawnattr_init(&a);
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&a, &empty);
        posix_spawnattr_setsigdefault(&a, &defaults);
        posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~AtributosFilho() { posix_spawnattr_destroy(&a); }
    AtributosFilho(const AtributosFilho&) = delete;
    AtributosFilho& operator=(const AtributosFilho&) = delete;
};

} // namespace sms::os
