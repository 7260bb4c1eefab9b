#include "config/pasta_dados.hpp"

#include "plataforma/arquivos.hpp"
#include "plataforma/falha_so.hpp"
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
    auto made = os::make_private_dir(data_dir());
    if (!made) {
        return fail(
            os::explain_os_failure(made.error(), os::Acao::Proteger, os::path_to_utf8(data_dir())));
    }
    return {};
}

Result<> secure_before_reading() {
    if (auto secured = secure_data_dir(); !secured) {
        if (!secured.error().causes.empty()) {
            return secured; // the table's sentence already says what to do
        }
        return fail(secured.error().context("sem permissão para proteger " +
                                            os::path_to_utf8(data_dir()) + ": " +
                                            std::string(os::open_as_admin_hint())));
    }
    return {};
}

Result<> check_writable() {
    const auto dir = credentials_dir();
    // Refused rights (or a reason the table does not know) keep the established sentence;
    // a full or read-only disk says so.
    auto denied = [&](const Error& os_error) {
        const auto kind = os::kind_of(os_error);
        if (kind == os::TipoFalhaSo::DiscoCheio || kind == os::TipoFalhaSo::SomenteLeitura) {
            return os::explain_os_failure(os_error, os::Acao::Gravar, os::path_to_utf8(dir));
        }
        // The OS's text is the cause, not a sentence of ours made from it.
        Error root(os_error.causes.empty() ? os_error.message : os_error.causes.back());
        root.codigo_so = os_error.codigo_so;
        return root.context("sem permissão para gravar em " + os::path_to_utf8(dir) + ": " +
                            std::string(os::open_as_admin_hint()));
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
