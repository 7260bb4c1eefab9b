#pragma once
// The data folder's rights, set when it is created and whenever it is used: secrets are
// written into it, and the service runs what it finds there as LocalSystem.

#include "plataforma/erro.hpp"

#include <filesystem>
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

// Creates `dir` (missing parents with their default rights) with the private security above
// from the first moment (CreateDirectoryW with it); an existing folder gets the same owner and
// DACL (SetNamedSecurityInfoW), and then every entry inside not owned by SYSTEM or
// Administrators gets them too, links inside are removed (never followed). POSIX stand-in:
// mode 0700 and, when we are root, owner root. The error is the OS's text.
Result<> make_private_dir(const std::filesystem::path& dir);

// Windows: the installed program's security above. POSIX: mode 0755. The error is the OS's.
Result<> allow_users_to_run(const std::filesystem::path& file);

} // namespace sms::os
