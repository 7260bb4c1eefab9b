#pragma once
// The data folder's rights, set when it is created and whenever it is used: secrets are
// written into it, and the service runs what it finds there as LocalSystem. Only a folder we
// made is used: whatever else stands at its name is renamed aside, never read nor written.

#include "plataforma/erro.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sms::os {

// The folder's security, in SDDL: owner Administrators; full control for the local system
// account and the Administrators group, inherited by everything inside; nothing inherited
// from above (a protected DACL).
inline constexpr std::wstring_view kPrivateDirSddl =
    L"O:BAD:P(A;OICI;0x1f01ff;;;SY)(A;OICI;0x1f01ff;;;BA)";
// The installed program inside it: the same, plus read and execute for Users, so the Start
// Menu and desktop shortcuts open it from a standard Explorer.
inline constexpr std::wstring_view kInstalledExeSddl =
    L"O:BAD:P(A;;0x1f01ff;;;SY)(A;;0x1f01ff;;;BA)(A;;0x1200a9;;;BU)";

// What make_private_dir found at the folder's name.
struct PastaPropria {
    // Where what stood there went, and why it was not ours; empty when the folder was kept or
    // made anew.
    std::optional<std::filesystem::path> posta_de_lado;
    std::string motivo;
};

// Creates `dir` (missing parents with their default rights) private from its first moment
// (Windows: CreateDirectoryW with the DACL above; POSIX: mkdir 0700). An existing one is kept
// only when it is a folder and no link (Windows: no reparse point, and its final path is its
// own name under its parent's), owned by SYSTEM, Administrators or this process's user (POSIX:
// root, this process's user or the service user); anything else is renamed aside to
// "<name>.nao-confiavel-<AAAAMMDD-HHMMSS>" (UTC) and a fresh folder made: only a fresh one
// rules out handles and links others prepared. Nothing inside is looked at. The error is the
// OS's text.
Result<PastaPropria> make_private_dir(const std::filesystem::path& dir);

// Before the program is copied into `dir` and before a secret is written there: `dir` is still
// a folder of ours as above. Error: "a pasta {} não é a do agente: {}".
Result<> check_private_dir(const std::filesystem::path& dir);

// The tree-wide part, run at installation and at the service's start: Windows, through the
// folder's own handle, entries inside that others own are taken over and links inside are
// removed, then owner and protected DACL are set (SetSecurityInfo, inherited by everything
// below); POSIX, mode 0700 through the folder's descriptor. Fails like check_private_dir when
// the folder is not ours.
Result<> restrict_private_dir(const std::filesystem::path& dir);

// Windows: the installed program's security above, through its handle. POSIX: mode 0755. The
// error is the OS's.
Result<> allow_users_to_run(const std::filesystem::path& file);

// The name a folder that is not ours is moved to: "<name>.nao-confiavel-<stamp>", with "-2",
// "-3", ... after the stamp from the second attempt on.
std::filesystem::path aside_path(const std::filesystem::path& dir, std::string_view stamp,
                                 int attempt);
// The current UTC time as AAAAMMDD-HHMMSS.
std::string aside_stamp();

} // namespace sms::os
