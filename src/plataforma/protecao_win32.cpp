#include "plataforma/protecao.hpp"
#include "plataforma/sistema.hpp"

#include <windows.h>

#include <dpapi.h>

namespace sms::os {

namespace {

// Any account of this machine may read it back (the service reads what an administrator's
// command line wrote); never show a prompt, there is no desktop for the service.
constexpr DWORD kFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

struct LocalBlob {
    DATA_BLOB b{0, nullptr};
    ~LocalBlob() {
        if (b.pbData != nullptr) {
            LocalFree(b.pbData);
        }
    }
};

DATA_BLOB input_blob(std::string_view bytes) {
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(bytes.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return in;
}

} // namespace

Result<std::string> protect(std::string_view plain) {
    DATA_BLOB in = input_blob(plain);
    LocalBlob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out.b)) {
        return fail(last_error());
    }
    return std::string(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
}

Result<std::string> unprotect(std::string_view sealed) {
    DATA_BLOB in = input_blob(sealed);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, kFlags, &out.b)) {
        return fail(last_error());
    }
    std::string plain(reinterpret_cast<const char*>(out.b.pbData), out.b.cbData);
    SecureZeroMemory(out.b.pbData, out.b.cbData);
    return plain;
}

std::filesystem::path machine_key_path() {
    return {};
}

} // namespace sms::os
