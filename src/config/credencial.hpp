#pragma once
// Credentials of linked chipeiras: one protected file "{chave}.bin" per chipeira in the
// credential folder. A chipeira is linked on this PC exactly when its file exists.

#include "plataforma/erro.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sms::config {

// Field order is the key order of the plain form.
struct Credencial {
    std::string projectId;
    std::string apiKey;
    std::string chipeiraId;
    std::string chave;
    std::string refreshToken;
    std::int64_t vinculadaEm = 0; // ms since the Unix epoch; absent in the file reads as 0

    bool operator==(const Credencial&) const = default;
};

// Plain form: compact JSON, keys in the order above, only JSON's required escapes.
std::string credential_to_plain(const Credencial& c);
// Strict reading of the plain form (repeated keys, wrong types, trailing text refused);
// unknown keys are ignored. The error is the JSON reader's message.
Result<Credencial> credential_from_plain(std::string_view text);

// The path of the key's file: credentials_dir() / "{chave}.bin".
std::filesystem::path credential_path(std::string_view chave);

// Success when no file exists for the key; otherwise
// "esta chipeira já está vinculada: desvincule antes de usar outro código".
Result<> ensure_not_linked(std::string_view chave);

// Protects the plain form and replaces "{chave}.bin" through a temporary file of its own
// ("{chave}.{unique}.tmp"), so two writers never share one.
// Errors: "DPAPI falhou: {}", the OS's error (folder creation), "gravar a credencial em {}".
Result<> save_credential(const Credencial& c);
// The same, only while the key's file is there (checked first and right before the rename):
// false, with nothing written, when the link was removed meanwhile, so a renewed token never
// brings back a chipeira the user unlinked.
Result<bool> update_credential(const Credencial& c);
// The same for a new link: right before the rename, the key must still have no file
// (ensure_not_linked's error otherwise, and nothing is left behind).
Result<> save_new_credential(const Credencial& c);

// Errors: "chipeira não vinculada" (cause: the OS's error), "DPAPI falhou: {}", the JSON
// reader's error. The record is returned as stored (its chave is not checked against the key).
Result<Credencial> load_credential(std::string_view chave);

// Every readable "*.bin" credential, in directory order; never fails, never deletes.
std::vector<Credencial> load_all_credentials();

// Deletes "{chave}.bin"; failures (a missing file included) are ignored.
void delete_credential(std::string_view chave);

} // namespace sms::config
