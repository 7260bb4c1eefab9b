#pragma once
// The data folder's rights on Windows, with the OS calls as parameters so tests can check
// the exact calls (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"
#include "plataforma/pasta_segura.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sms::os {

// What stands at a name, opened as itself (FILE_FLAG_OPEN_REPARSE_POINT |
// FILE_FLAG_BACKUP_SEMANTICS): never what a link there points at.
struct EntradaAberta {
    std::filesystem::path path;
    unsigned long error = 0; // of the opening
    bool directory = false;
    bool link = false;          // a reparse point (symbolic link, junction, mount point)
    bool trusted_owner = false; // SYSTEM, Administrators or this process's own user
    // GetFinalPathNameByHandleW: where the handle really leads (Wine opens a Unix symbolic
    // link's target and reports no reparse point: this still tells).
    std::wstring final_path;
    std::shared_ptr<void> handle; // the real call's handle; scripted calls leave it empty
};

// Each call gives 0 (done) or the Win32 error code; `sddl` is the security it applies.
struct ChamadasSeguranca {
    // CreateDirectoryW with a SECURITY_ATTRIBUTES holding `sddl`.
    std::function<unsigned long(const std::filesystem::path&, std::wstring_view sddl)>
        create_directory;
    std::function<Result<>(const std::filesystem::path&)> create_parents;
    // The names in a folder (one level).
    std::function<Result<std::vector<std::filesystem::path>>(const std::filesystem::path&)>
        list_dir;
    // CreateFileW(READ_CONTROL, plus WRITE_DAC | WRITE_OWNER when `to_change`), its attributes,
    // owner (GetSecurityInfo) and final path.
    std::function<EntradaAberta(const std::filesystem::path&, bool to_change)> open_entry;
    // The final path of a folder opened the ordinary way (the parent, whose own links are the
    // administrator's choice).
    std::function<std::pair<unsigned long, std::wstring>(const std::filesystem::path&)> final_path;
    // MoveFileExW(from, to) without replacing: a link is renamed itself, never its target.
    std::function<unsigned long(const std::filesystem::path&, const std::filesystem::path&)> move;
    std::function<std::string()> stamp; // aside_stamp
    // SetSecurityInfo on the opened entry: OWNER, DACL and PROTECTED_DACL from `sddl`; a
    // folder's inheritable entries reach everything below it.
    std::function<unsigned long(const EntradaAberta&, std::wstring_view sddl)> set_entry;
    // The link itself deleted (opened with DELETE and FILE_FLAG_OPEN_REPARSE_POINT, then
    // FileDispositionInfo): never what it points at.
    std::function<unsigned long(const EntradaAberta&)> remove_link;
};

// Why the entry opened at `dir` is not a folder of ours; empty when it is one.
std::string untrusted_reason(const EntradaAberta& e, std::wstring_view parent_final);

// An existing folder's contents: every entry not owned by SYSTEM or Administrators (made by
// someone else before the folder was ours) gets owner Administrators and the private DACL;
// links are removed, never followed; folders are walked down.
Result<> take_over_contents_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls);

Result<PastaPropria> make_private_dir_with(const std::filesystem::path& dir,
                                           const ChamadasSeguranca& calls);
Result<> check_private_dir_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls);
Result<> restrict_private_dir_with(const std::filesystem::path& dir,
                                   const ChamadasSeguranca& calls);
Result<> allow_users_to_run_with(const std::filesystem::path& file, const ChamadasSeguranca& calls);

// The real calls.
ChamadasSeguranca real_security_calls();

} // namespace sms::os
