#include "config/pasta_dados.hpp"

#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"

#include <system_error>

namespace sms::config {

std::filesystem::path data_dir() {
    return os::program_data_root() / "SmsOlvan";
}
std::filesystem::path credentials_dir() {
    return data_dir() / "credenciais";
}
std::filesystem::path queue_dir() {
    return data_dir() / "fila";
}
std::filesystem::path logs_dir() {
    return data_dir() / "logs";
}
std::filesystem::path config_path() {
    return data_dir() / "config.json";
}
std::filesystem::path state_path() {
    return data_dir() / "estado.json";
}
std::filesystem::path installed_exe_path() {
    return data_dir() / "sms-agent.exe";
}

Result<> secure_data_dir() {
    return os::make_private_dir(data_dir());
}

Result<> secure_before_reading() {
    if (auto secured = secure_data_dir(); !secured) {
        return fail(Error("sem permissão para proteger " + os::path_to_utf8(data_dir()) +
                              ": abra como administrador",
                          {secured.error().message}));
    }
    return {};
}

Result<> check_writable() {
    const auto dir = credentials_dir();
    auto denied = [&](const Error& os_error) {
        return Error("sem permissão para gravar em " + os::path_to_utf8(dir) +
                         ": abra como administrador",
                     {os_error.message});
    };
    if (auto secured = secure_data_dir(); !secured) {
        return fail(denied(secured.error()));
    }
    if (auto made = os::create_dirs(dir); !made) {
        return fail(denied(made.error()));
    }
    const auto probe = dir / "teste-gravacao.tmp";
    if (auto wrote = os::write_file(probe, "ok"); !wrote) {
        return fail(denied(wrote.error()));
    }
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return {};
}

} // namespace sms::config
