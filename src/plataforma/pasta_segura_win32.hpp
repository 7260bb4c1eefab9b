#pragma once
// The data folder's rights on Windows, with the OS calls as parameters so tests can check
// the exact calls (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace sms::os {

// An entry already inside the folder, opened without following a link.
struct EntradaAberta {
    std::filesystem::path path;
    unsigned long error = 0; // of the opening
    bool directory = false;
    bool link = false;            // a reparse point (symbolic link, junction, mount point)
    bool trusted_owner = false;   // owned by SYSTEM or Administrators
    std::shared_ptr<void> handle; // the real call's handle; scripted calls leave it empty
};

// Each call gives 0 (done) or the Win32 error code; `sddl` is the security it applies.
struct ChamadasSeguranca {
    // CreateDirectoryW with a SECURITY_ATTRIBUTES holding `sddl`.
    std::function<unsigned long(const std::filesystem::path&, std::wstring_view sddl)>
        create_directory;
    // SetNamedSecurityInfoW with OWNER, DACL and PROTECTED_DACL from `sddl`.
    std::function<unsigned long(const std::filesystem::path&, std::wstring_view sddl)>
        set_owner_and_dacl;
    std::function<Result<>(const std::filesystem::path&)> create_parents;
    // The names in a folder (one level).
    std::function<Result<std::vector<std::filesystem::path>>(const std::filesystem::path&)>
        list_dir;
    // CreateFileW(READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_FLAG_OPEN_REPARSE_POINT |
    // FILE_FLAG_BACKUP_SEMANTICS), its attributes and owner.
    std::function<EntradaAberta(const std::filesystem::path&)> open_entry;
    // SetSecurityInfo on the opened entry: OWNER, DACL and PROTECTED_DACL from `sddl`.
    std::function<unsigned long(const EntradaAberta&, std::wstring_view sddl)> set_entry;
    // The link itself deleted (opened with DELETE and FILE_FLAG_OPEN_REPARSE_POINT, then
    // FileDispositionInfo): never what it points at.
    std::function<unsigned long(const EntradaAberta&)> remove_link;
};

// An existing folder's contents: every entry not owned by SYSTEM or Administrators (made by
// someone else before the folder was ours) gets owner Administrators and the private DACL;
// links are removed, never followed; folders are walked down.
Result<> take_over_contents_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls);

Result<> make_private_dir_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls);
Result<> allow_users_to_run_with(const std::filesystem::path& file, const ChamadasSeguranca& calls);

// The real calls.
ChamadasSeguranca real_security_calls();

} // namespace sms::os
