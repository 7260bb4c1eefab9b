#include "plataforma/hash.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace sms::os {

namespace {

std::string status_text(const char* call, NTSTATUS status) {
    char text[80];
    std::snprintf(text, sizeof text, "%s falhou (NTSTATUS 0x%08lx)", call,
                  static_cast<unsigned long>(status));
    return text;
}

struct Provedor {
    BCRYPT_ALG_HANDLE h = nullptr;
    Provedor() = default;
    Provedor(const Provedor&) = delete;
    Provedor& operator=(const Provedor&) = delete;
    ~Provedor() {
        if (h != nullptr) {
            BCryptCloseAlgorithmProvider(h, 0);
        }
    }
};

struct ObjetoHash {
    BCRYPT_HASH_HANDLE h = nullptr;
    ObjetoHash() = default;
    ObjetoHash(const ObjetoHash&) = delete;
    ObjetoHash& operator=(const ObjetoHash&) = delete;
    ~ObjetoHash() {
        if (h != nullptr) {
            BCryptDestroyHash(h);
        }
    }
};

} // namespace

Result<Sha256> sha256(std::span<const std::byte> data) {
    // Hash objects rather than BCryptHash: they exist on every Windows the agent supports, and
    // the object memory is left to the provider (null buffer, length 0).
    Provedor alg;
    if (NTSTATUS s = BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        s != 0) {
        return fail(status_text("BCryptOpenAlgorithmProvider", s));
    }
    ObjetoHash hash;
    if (NTSTATUS s = BCryptCreateHash(alg.h, &hash.h, nullptr, 0, nullptr, 0, 0); s != 0) {
        return fail(status_text("BCryptCreateHash", s));
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const auto chunk = static_cast<ULONG>(
            std::min<std::size_t>(data.size() - done, std::numeric_limits<ULONG>::max()));
        auto* p = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data() + done));
        if (NTSTATUS s = BCryptHashData(hash.h, p, chunk, 0); s != 0) {
            return fail(status_text("BCryptHashData", s));
        }
        done += chunk;
    }
    Sha256 out{};
    if (NTSTATUS s = BCryptFinishHash(hash.h, reinterpret_cast<PUCHAR>(out.data()),
                                      static_cast<ULONG>(out.size()), 0);
        s != 0) {
        return fail(status_text("BCryptFinishHash", s));
    }
    return out;
}

} // namespace sms::os
