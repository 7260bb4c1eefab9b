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

Result<> from_sddl(std::wstring_view sddl, Descriptor& out) {
    const std::wstring text(sddl);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &out.sd, nullptr)) {
        return fail(last_error_text());
    }
    return {};
}

// Owner and DACL of `sd` onto an existing object; a protected DACL keeps nothing from above.
Result<> apply(const std::filesystem::path& p, PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
        return fail(last_error_text());
    }
    std::wstring name = p.wstring();
    const DWORD err = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                PROTECTED_DACL_SECURITY_INFORMATION,
                                            owner, nullptr, dacl, nullptr);
    if (err != ERROR_SUCCESS) {
        return fail(error_text(err));
    }
    return {};
}

} // namespace

Result<> make_private_dir(const std::filesystem::path& dir) {
    Descriptor d;
    if (auto r = from_sddl(kPrivateDirSddl, d); !r) {
        return r;
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = create_dirs(dir.parent_path()); !r) {
            return r;
        }
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, d.sd, FALSE};
    if (CreateDirectoryW(dir.c_str(), &sa)) {
        return {};
    }
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS) {
        return fail(error_text(err));
    }
    // Made by someone else (maybe a standard user, before us): take it over.
    return apply(dir, d.sd);
}

Result<> allow_users_to_run(const std::filesystem::path& file) {
    Descriptor d;
    if (auto r = from_sddl(kInstalledExeSddl, d); !r) {
        return r;
    }
    return apply(file, d.sd);
}

} // namespace sms::os
