#include "plataforma/pasta_segura_win32.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "plataforma/sistema.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace sms::os {

namespace {

struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ~Descriptor() {
        if (sd != nullptr) {
            LocalFree(sd);
        }
    }
};

DWORD from_sddl(std::wstring_view sddl, Descriptor& out) {
    const std::wstring text(sddl);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &out.sd, nullptr)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

unsigned long create_directory(const std::filesystem::path& dir, std::wstring_view sddl) {
    Descriptor d;
    if (DWORD err = from_sddl(sddl, d); err != ERROR_SUCCESS) {
        return err;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, d.sd, FALSE};
    return CreateDirectoryW(dir.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
}

// Owner and DACL onto an existing object; a protected DACL keeps nothing from above, and
// what is inside gets the new inheritable entries in place of the old inherited ones.
unsigned long set_owner_and_dacl(const std::filesystem::path& p, std::wstring_view sddl) {
    Descriptor d;
    if (DWORD err = from_sddl(sddl, d); err != ERROR_SUCCESS) {
        return err;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorOwner(d.sd, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted)) {
        return GetLastError();
    }
    std::wstring name = p.wstring();
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                     PROTECTED_DACL_SECURITY_INFORMATION,
                                 owner, nullptr, dacl, nullptr);
}

} // namespace

ChamadasSeguranca real_security_calls() {
    return {create_directory, set_owner_and_dacl, create_dirs};
}

Result<> make_private_dir_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = calls.create_parents(dir.parent_path()); !r) {
            return r;
        }
    }
    // Private from the first moment: no window in which ProgramData's rights let a standard
    // user add files.
    DWORD err = calls.create_directory(dir, kPrivateDirSddl);
    if (err == ERROR_SUCCESS) {
        return {};
    }
    if (err != ERROR_ALREADY_EXISTS) {
        return fail(error_text(err));
    }
    // Made by someone else, maybe a standard user before us: take it over.
    err = calls.set_owner_and_dacl(dir, kPrivateDirSddl);
    if (err != ERROR_SUCCESS) {
        return fail(error_text(err));
    }
    return {};
}

Result<> allow_users_to_run_with(const std::filesystem::path& file,
                                 const ChamadasSeguranca& calls) {
    const DWORD err = calls.set_owner_and_dacl(file, kInstalledExeSddl);
    if (err != ERROR_SUCCESS) {
        return fail(error_text(err));
    }
    return {};
}

Result<> make_private_dir(const std::filesystem::path& dir) {
    return make_private_dir_with(dir, real_security_calls());
}

Result<> allow_users_to_run(const std::filesystem::path& file) {
    return allow_users_to_run_with(file, real_security_calls());
}

} // namespace sms::os
