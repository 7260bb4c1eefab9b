#include "plataforma/marca_web.hpp"
#include "plataforma/sistema.hpp"

#include <windows.h>

namespace sms::os {

Result<> remove_mark_of_the_web(const std::filesystem::path& file) {
    const std::wstring stream = file.wstring() + L":Zone.Identifier";
    if (DeleteFileW(stream.c_str())) {
        return {};
    }
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) {
        return {};
    }
    return fail(error_text(err));
}

} // namespace sms::os
