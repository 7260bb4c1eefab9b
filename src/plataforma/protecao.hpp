#pragma once
// Machine-scope protection of small secrets: what one administrator process of this machine
// protects, any administrator process of the same machine can read back, and no other machine.
// Windows: DPAPI, local-machine scope, no entropy, no prompt. Elsewhere: crypto_secretbox with
// a 32-byte machine key kept in a root-only file beside the data folder (machine_key_path).

#include "plataforma/erro.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace sms::os {

// The protected form of plain. The error's message is the OS's (or the crypto layer's) text.
Result<std::string> protect(std::string_view plain);
// The plain bytes back. Fails for data protected on another machine, or damaged.
Result<std::string> unprotect(std::string_view sealed);

// POSIX: {ProgramData root}/.sms-olvan-chave, beside the data folder "SmsOlvan" and never
// inside it. Windows: empty (DPAPI keeps its own keys).
std::filesystem::path machine_key_path();

} // namespace sms::os
