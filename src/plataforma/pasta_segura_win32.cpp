#include "plataforma/pasta_segura_win32.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/handle_win32.hpp"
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

// The user this process runs as. Wine keeps no security descriptors on its files and reports
// that user as every file's owner; on Windows it is what an administrator's own folders carry
// (ours are always created owned by Administrators).
const std::vector<unsigned char>& own_user() {
    static const std::vector<unsigned char> sid = [] {
        std::vector<unsigned char> out;
        HandleWin32 token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
            return out;
        }
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buf(size);
        if (size > 0 && GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
            auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
            const DWORD n = GetLengthSid(user->User.Sid);
            out.assign(static_cast<unsigned char*>(user->User.Sid),
                       static_cast<unsigned char*>(user->User.Sid) + n);
        }
        return out;
    }();
    return sid;
}

bool is_trusted(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) {
        return false;
    }
    if (IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
        return true;
    }
    const auto& mine = own_user();
    return !mine.empty() && EqualSid(sid, const_cast<unsigned char*>(mine.data()));
}

std::wstring final_path_of(HANDLE h) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n + 1);
    }
}

EntradaAberta open_entry(const std::filesystem::path& p, bool to_change) {
    EntradaAberta e;
    e.path = p;
    // The link itself, not its target: a planted junction must not lead us anywhere.
    // (Wine refuses DELETE on folders here; it is asked for only for a link, below.)
    const DWORD access =
        READ_CONTROL | FILE_READ_ATTRIBUTES | (to_change ? WRITE_DAC | WRITE_OWNER : 0);
    HANDLE h = CreateFileW(
        p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    e.final_path = final_path_of(h);
    return e;
}

std::pair<unsigned long, std::wstring> final_path(const std::filesystem::path& dir) {
    HandleWin32 h(CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        return {GetLastError(), {}};
    }
    std::wstring out = final_path_of(h.get());
    const DWORD err = out.empty() ? GetLastError() : ERROR_SUCCESS;
    return {err, std::move(out)};
}

unsigned long move(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), 0) ? ERROR_SUCCESS : GetLastError();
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
    HandleWin32 h(CreateFileW(
        e.path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        return GetLastError();
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone)
               ? ERROR_SUCCESS
               : GetLastError();
}

bool same_path(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::unexpected<Error> failed(const std::filesystem::path& p, DWORD err) {
    Error e = os_error(err);
    e.message = path_to_utf8(p) + ": " + e.message;
    return fail(std::move(e));
}

// Opens `dir` and tells why it is not ours (empty: it is).
Result<std::pair<EntradaAberta, std::string>>
inspect(const std::filesystem::path& dir, bool to_change, const ChamadasSeguranca& calls) {
    auto [perr, parent] = calls.final_path(dir.parent_path());
    if (perr != ERROR_SUCCESS) {
        return failed(dir.parent_path(), perr);
    }
    EntradaAberta e = calls.open_entry(dir, to_change);
    if (e.error == ERROR_FILE_NOT_FOUND || e.error == ERROR_PATH_NOT_FOUND) {
        // The name exists (it could not be created) but cannot be opened: a dangling link.
        return std::pair{std::move(e), std::string("é um link que não leva a lugar nenhum")};
    }
    if (e.error != ERROR_SUCCESS) {
        return failed(dir, e.error);
    }
    auto reason = untrusted_reason(e, parent);
    return std::pair{std::move(e), std::move(reason)};
}

} // namespace

ChamadasSeguranca real_security_calls() {
    ChamadasSeguranca c;
    c.create_directory = create_directory;
    c.create_parents = create_dirs;
    c.list_dir = list_dir;
    c.open_entry = open_entry;
    c.final_path = final_path;
    c.move = move;
    c.stamp = aside_stamp;
    c.set_entry = set_entry;
    c.remove_link = remove_link;
    return c;
}

std::string untrusted_reason(const EntradaAberta& e, std::wstring_view parent_final) {
    if (e.link) {
        return "é um link ou junção";
    }
    if (!e.directory) {
        return "não é uma pasta";
    }
    if (!e.trusted_owner) {
        return "o dono não é o sistema nem os Administradores";
    }
    std::wstring expected(parent_final);
    if (!expected.empty() && expected.back() != L'\\') {
        expected += L'\\';
    }
    expected += e.path.filename().wstring();
    if (!same_path(e.final_path, expected)) {
        return "leva a outro lugar (" + path_to_utf8(std::filesystem::path(e.final_path)) + ")";
    }
    return {};
}

Result<> take_over_contents_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls) {
    auto names = calls.list_dir(dir);
    if (!names) {
        return fail(names.error());
    }
    for (const auto& p : *names) {
        const EntradaAberta e = calls.open_entry(p, true);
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

Result<PastaPropria> make_private_dir_with(const std::filesystem::path& dir,
                                           const ChamadasSeguranca& calls) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = calls.create_parents(dir.parent_path()); !r) {
            return fail(r.error());
        }
    }
    // Private from the first moment: no window in which ProgramData's rights let a standard
    // user add files.
    DWORD err = calls.create_directory(dir, kPrivateDirSddl);
    if (err == ERROR_SUCCESS) {
        return PastaPropria{};
    }
    if (err != ERROR_ALREADY_EXISTS) {
        return fail(os_error(err));
    }
    auto found = inspect(dir, false, calls);
    if (!found) {
        return fail(found.error());
    }
    auto& [entry, reason] = *found;
    if (reason.empty()) {
        return PastaPropria{}; // ours, made by this or an earlier version
    }
    if (entry.error == ERROR_SUCCESS && !entry.link && entry.directory && entry.trusted_owner) {
        // Led elsewhere without a reparse point to rename (Wine shows a Unix symbolic link so):
        // a rename could move what it leads to, so nothing is moved, and nothing used.
        return fail("a pasta " + path_to_utf8(dir) + " não é a do agente: " + reason);
    }
    entry.handle.reset(); // not held across the rename
    // Whoever prepared it may keep handles, links or rights inside: nothing of it is taken over.
    const std::string stamp = calls.stamp();
    std::filesystem::path aside;
    for (int attempt = 1;; ++attempt) {
        aside = aside_path(dir, stamp, attempt);
        err = calls.move(dir, aside);
        if (err == ERROR_SUCCESS) {
            break;
        }
        if ((err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) || attempt == 9) {
            return fail(
                os_error(err).context("pôr de lado " + path_to_utf8(dir) + " (" + reason + ")"));
        }
    }
    err = calls.create_directory(dir, kPrivateDirSddl);
    if (err != ERROR_SUCCESS) {
        return failed(dir, err);
    }
    return PastaPropria{aside, reason};
}

Result<> check_private_dir_with(const std::filesystem::path& dir, const ChamadasSeguranca& calls) {
    auto found = inspect(dir, false, calls);
    if (!found) {
        return fail(found.error());
    }
    if (!found->second.empty()) {
        return fail("a pasta " + path_to_utf8(dir) + " não é a do agente: " + found->second);
    }
    return {};
}

Result<> restrict_private_dir_with(const std::filesystem::path& dir,
                                   const ChamadasSeguranca& calls) {
    auto found = inspect(dir, true, calls);
    if (!found) {
        return fail(found.error());
    }
    auto& [entry, reason] = *found;
    if (!reason.empty()) {
        return fail("a pasta " + path_to_utf8(dir) + " não é a do agente: " + reason);
    }
    // Links inside go before the folder's rights are set: the inheritance the set carries down
    // must not reach through one.
    if (auto r = take_over_contents_with(dir, calls); !r) {
        return r;
    }
    if (DWORD err = calls.set_entry(entry, kPrivateDirSddl); err != ERROR_SUCCESS) {
        return failed(dir, err);
    }
    return {};
}

Result<> allow_users_to_run_with(const std::filesystem::path& file,
                                 const ChamadasSeguranca& calls) {
    const EntradaAberta e = calls.open_entry(file, true);
    if (e.error != ERROR_SUCCESS) {
        return failed(file, e.error);
    }
    if (e.link || e.directory) {
        return fail(path_to_utf8(file) + ": não é o programa instalado");
    }
    if (DWORD err = calls.set_entry(e, kInstalledExeSddl); err != ERROR_SUCCESS) {
        return failed(file, err);
    }
    return {};
}

Result<PastaPropria> make_private_dir(const std::filesystem::path& dir) {
    return make_private_dir_with(dir, real_security_calls());
}

Result<> check_private_dir(const std::filesystem::path& dir) {
    return check_private_dir_with(dir, real_security_calls());
}

Result<> restrict_private_dir(const std::filesystem::path& dir) {
    return restrict_private_dir_with(dir, real_security_calls());
}

Result<> allow_users_to_run(const std::filesystem::path& file) {
    return allow_users_to_run_with(file, real_security_calls());
}

} // namespace sms::os
