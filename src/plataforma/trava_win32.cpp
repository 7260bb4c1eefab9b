#include "plataforma/sistema.hpp"
#include "plataforma/trava.hpp"

#include <windows.h>

namespace sms::os {

struct TravaArquivo::Impl {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Impl() { CloseHandle(handle); } // FILE_FLAG_DELETE_ON_CLOSE removes the file
};

TravaArquivo::TravaArquivo(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TravaArquivo::TravaArquivo(TravaArquivo&&) noexcept = default;
TravaArquivo& TravaArquivo::operator=(TravaArquivo&&) noexcept = default;
TravaArquivo::~TravaArquivo() = default;

Result<std::optional<TravaArquivo>> TravaArquivo::try_take(const std::filesystem::path& path) {
    // No sharing at all: while this handle is open, every other open fails.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Access denied on a file that exists: its holder is closing it (delete pending).
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
            (err == ERROR_ACCESS_DENIED &&
             GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)) {
            return std::optional<TravaArquivo>();
        }
        return fail(os_error(err));
    }
    auto impl = std::make_unique<Impl>();
    impl->handle = h;
    return std::optional<TravaArquivo>(TravaArquivo(std::move(impl)));
}

} // namespace sms::os
