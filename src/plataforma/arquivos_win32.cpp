#include "plataforma/arquivos.hpp"
#include "plataforma/renomeacao_win32.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/texto_win32.hpp"

#include <windows.h>

#include <cstring>
#include <vector>

namespace sms::os {

namespace {
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) {
            CloseHandle(h);
        }
    }
};

// FILE_RENAME_INFO with the Ex flags (FileRenameInfoEx = 22); declared here because older
// MinGW headers lack the Ex class and flag names.
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

unsigned long rename_by_handle(const std::filesystem::path& tmp,
                               const std::filesystem::path& final_path) {
    Handle f{CreateFileW(tmp.c_str(), DELETE | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    std::wstring target = final_path.wstring();
    size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    // The union's first member is the Flags DWORD in the Ex form.
    DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(info, &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
    if (!SetFileInformationByHandle(f.h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                    info, static_cast<DWORD>(bytes))) {
        return GetLastError();
    }
    return 0;
}

bool worth_retrying(unsigned long err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED;
}
} // namespace

ChamadasRenomeacao real_rename_calls() {
    ChamadasRenomeacao c;
    c.move = [](const std::filesystem::path& from, const std::filesystem::path& to,
                bool duravel) -> unsigned long {
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | (duravel ? MOVEFILE_WRITE_THROUGH : 0);
        return MoveFileExW(from.c_str(), to.c_str(), flags) ? 0 : GetLastError();
    };
    c.rename_by_handle = rename_by_handle;
    c.pause = [](std::chrono::milliseconds d) { Sleep(static_cast<DWORD>(d.count())); };
    return c;
}

Result<> replace_file_with(const std::filesystem::path& tmp,
                           const std::filesystem::path& final_path, bool duravel,
                           const ChamadasRenomeacao& calls) {
    unsigned long err = 0;
    for (int attempt = 1;; ++attempt) {
        err = calls.move(tmp, final_path, duravel);
        if (err == ERROR_ACCESS_DENIED) {
            // The target is open elsewhere without delete sharing: POSIX-style rename still
            // works then.
            err = calls.rename_by_handle(tmp, final_path);
        }
        if (err == 0) {
            return {};
        }
        if (!worth_retrying(err) || attempt == kRenameTries) {
            return fail(os_error(err));
        }
        calls.pause(kRenamePause);
    }
}

std::filesystem::path program_data_root() {
    if (auto v = get_env("ProgramData"); v && !v->empty()) {
        return path_from_utf8(*v);
    }
    return L"C:\\ProgramData";
}

Result<std::string> read_file(const std::filesystem::path& p) {
    Handle f{CreateFileW(p.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) {
            return fail(last_error());
        }
        if (n == 0) {
            break;
        }
        out.append(buf, n);
    }
    return out;
}

ArquivoNovo::~ArquivoNovo() {
    if (nativo_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(nativo_));
    }
}

Result<> ArquivoNovo::close(bool duravel) {
    const auto h = reinterpret_cast<HANDLE>(std::exchange(nativo_, -1));
    if (duravel && !FlushFileBuffers(h)) {
        auto why = last_error();
        CloseHandle(h);
        return fail(std::move(why));
    }
    if (!CloseHandle(h)) {
        return fail(last_error());
    }
    return {};
}

Result<ArquivoNovo> create_file(const std::filesystem::path& p, std::string_view bytes) {
    const HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(last_error());
    }
    ArquivoNovo f(reinterpret_cast<std::intptr_t>(h));
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
            return fail(last_error());
        }
        bytes.remove_prefix(n);
    }
    return f;
}

Result<> replace_file(const std::filesystem::path& tmp, const std::filesystem::path& final_path,
                      bool duravel) {
    static const ChamadasRenomeacao calls = real_rename_calls();
    return replace_file_with(tmp, final_path, duravel, calls);
}

Result<> replace_file_grouped(const std::filesystem::path& tmp,
                              const std::filesystem::path& final_path) {
    return replace_file(tmp, final_path, /*duravel=*/true);
}

Result<> sync_dir(const std::filesystem::path&) {
    return {}; // every grouped move was write-through
}

} // namespace sms::os
