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

Result<std::vector<std::filesystem::path>> list_dir(const std::filesystem::path& dir) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (dir / L"*").wstring();
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(path_to_utf8(dir) + ": " + last_error_text());
    }
    std::vector<std::filesystem::path> out;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            out.push_back(dir / found.cFileName);
        }
    } while (FindNextFileW(h, &found));
    const DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
        return fail(path_to_utf8(dir) + ": " + error_text(err));
    }
    return out;
}

bool is_trusted(PSID sid) {
    return sid != nullptr && (IsWellKnownSid(sid, WinLocalSystemSid) ||
                              IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
}

EntradaAberta open_entry(const std::filesystem::path& p) {
    EntradaAberta e;
    e.path = p;
    // The link itself, not its target: a planted junction must not lead us anywhere.
    // (Wine refuses DELETE on folders here; it is asked for only for a link, below.)
    HANDLE h =
        CreateFileW(p.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        e.error = GetLastError();
        return e;
    }
    e.handle = std::shared_ptr<void>(h, [](void* handle) { CloseHandle(handle); });
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        e.error = GetLastError();
        return e;
    }
    e.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD err = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &sd);
    if (err != ERROR_SUCCESS) {
        e.error = err;
        return e;
    }
    e.trusted_owner = is_trusted(owner);
    LocalFree(sd);
    return e;
}

unsigned long set_entry(const EntradaAberta& e, std::wstring_view sddl) {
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
    return SetSecurityInfo(e.handle.get(), SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                               PROTECTED_DACL_SECURITY_INFORMATION,
                           owner, nullptr, dacl, nullptr);
}

// Opened again as the link itself; the folder is ours, so nothing else can have taken its name.
unsigned long remove_link(const EntradaAberta& e) {
    HANDLE h = CreateFileW(
        e.path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    const DWORD err = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)
                          ? ERROR_SUCCESS
                          : GetLastError();
    CloseHandle(h);
    return err;
}

} // namespace

ChamadasSeguranca real_security_calls() {
    return {create_directory, set_owner_and_dacl, create_dirs, list_dir,
            open_entry,       set_entry,          remove_link};
}

Result<> take_over_contents_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls) {
    auto names = calls.list_dir(dir);
    if (!names) {
        return fail(names.error());
    }
    auto failed = [](const std::filesystem::path& p, DWORD err) {
        return fail(path_to_utf8(p) + ": " + error_text(err));
    };
    for (const auto& p : *names) {
        const EntradaAberta e = calls.open_entry(p);
        if (e.error == ERROR_FILE_NOT_FOUND) {
            continue; // gone since the listing
        }
        if (e.error != ERROR_SUCCESS) {
            return failed(p, e.error);
        }
        if (e.link) {
            // Nothing of ours is a link: one here was planted to lead a later write elsewhere.
            if (DWORD err = calls.remove_link(e); err != ERROR_SUCCESS) {
                return failed(p, err);
            }
            continue;
        }
        if (!e.trusted_owner) {
            if (DWORD err = calls.set_entry(e, kPrivateDirSddl); err != ERROR_SUCCESS) {
                return failed(p, err);
            }
        }
        if (e.directory) {
            if (auto r = take_over_contents_with(p, calls); !r) {
                return r;
            }
        }
    }
    return {};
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
        return fail(os_error(err));
    }
    // Made by someone else, maybe a standard user before us: take it over.
    err = calls.set_owner_and_dacl(dir, kPrivateDirSddl);
    if (err != ERROR_SUCCESS) {
        return fail(os_error(err));
    }
    // What others left inside keeps its own owner and rights otherwise; now that the folder
    // is ours nobody else can add to it while we walk.
    return take_over_contents_with(dir, calls);
}

Result<> allow_users_to_run_with(const std::filesystem::path& file,
                                 const ChamadasSeguranca& calls) {
    const DWORD err = calls.set_owner_and_dacl(file, kInstalledExeSddl);
    if (err != ERROR_SUCCESS) {
        return fail(os_error(err));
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
