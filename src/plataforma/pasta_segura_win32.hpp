#pragma once
// The data folder's rights on Windows, with the OS calls as parameters so tests can check
// the exact calls (only included by *_win32.cpp files and Windows tests).

#include "plataforma/erro.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace sms::os {

// Each call gives 0 (done) or the Win32 error code; `sddl` is the security it applies.
struct ChamadasSeguranca {
    // CreateDirectoryW with a SECURITY_ATTRIBUTES holding `sddl`.
    std::function<unsigned long(const std::filesystem::path&, std::wstring_view sddl)>
        create_directory;
    // SetNamedSecurityInfoW with OWNER, DACL and PROTECTED_DACL from `sddl`.
    std::function<unsigned long(const std::filesystem::path&, std::wstring_view sddl)>
        set_owner_and_dacl;
    std::function<Result<>(const std::filesystem::path&)> create_parents;
};

Result<> make_private_dir_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls);
Result<> allow_users_to_run_with(const std::filesystem::path& file, const ChamadasSeguranca& calls);

// The real calls.
ChamadasSeguranca real_security_calls();

} // namespace sms::os
