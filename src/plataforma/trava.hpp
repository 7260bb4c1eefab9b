#pragma once
// An exclusive lock between processes, held through an open handle on a lock file. The OS
// drops it when its holder ends in any way (exit, crash, kill -9), so a lock is stale exactly
// when no live process holds the handle: a lock file left on disk is simply taken over.
// POSIX: flock(LOCK_EX) on the file, which its holder removes on release (a process that
// locked the file just removed retries on the new one). Windows: the file opened without any
// sharing and deleted when its handle closes.

#include "plataforma/erro.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace sms::os {

class TravaArquivo {
public:
    // The lock, or nothing when another process holds it now. Fails only when the file cannot
    // be opened or locked at all (the OS's error). Never waits.
    static Result<std::optional<TravaArquivo>> try_take(const std::filesystem::path& path);

    TravaArquivo(TravaArquivo&&) noexcept;
    TravaArquivo& operator=(TravaArquivo&&) noexcept;
    ~TravaArquivo(); // releases and removes the lock file

    struct Impl;

private:
    explicit TravaArquivo(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace sms::os
