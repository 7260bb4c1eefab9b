#include "plataforma/hash.hpp"

#include <sodium.h>

namespace sms::os {

Result<Sha256> sha256(std::span<const std::byte> data) {
    Sha256 out{};
    // crypto_hash_sha256 needs no sodium_init(): it uses no random source or CPU dispatch.
    if (crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 0) {
        return fail("crypto_hash_sha256 falhou");
    }
    return out;
}

} // namespace sms::os
