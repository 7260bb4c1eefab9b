#include "config/configuracao.hpp"

#include "config/pasta_dados.hpp"
#include "parse/json_estrito.hpp"
#include "plataforma/arquivos.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

namespace sms::config {

const std::string_view kDefaultConfigText = "{\n"
                                            "  \"ports\": [],\n"
                                            "  \"baudRate\": 115200,\n"
                                            "  \"pollSeconds\": 20\n"
                                            "}";

namespace {

Result<std::uint64_t> unsigned_field(const nlohmann::json& v, const char* key, std::uint64_t max,
                                     const char* type_name) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
        return fail(std::string("valor inválido para \"") + key + "\": esperado um " + type_name +
                    ", encontrado " + parse::shorten(v.dump(), parse::kMaxQuoted));
    }
    return v.get<std::uint64_t>();
}

} // namespace

Result<Config> parse_config(std::string_view text) {
    auto doc = parse::parse_json_strict(text);
    if (!doc) {
        return fail(doc.error());
    }
    if (!doc->is_object()) {
        return fail("config.json deve conter um objeto JSON, encontrado " +
                    std::string(doc->type_name()));
    }
    Config cfg;
    if (auto it = doc->find("ports"); it != doc->end()) {
        if (!it->is_array()) {
            return fail("valor inválido para \"ports\": esperada uma lista de textos, encontrado " +
                        parse::shorten(it->dump(), parse::kMaxQuoted));
        }
        for (const auto& p : *it) {
            if (!p.is_string()) {
                return fail("valor inválido em \"ports\": esperado um texto, encontrado " +
                            parse::shorten(p.dump(), parse::kMaxQuoted));
            }
            cfg.ports.push_back(p.get<std::string>());
        }
    }
    if (auto it = doc->find("baudRate"); it != doc->end()) {
        auto v = unsigned_field(*it, "baudRate", std::numeric_limits<std::uint32_t>::max(),
                                "inteiro de 0 a 4294967295");
        if (!v) {
            return fail(v.error());
        }
        cfg.baudRate = static_cast<std::uint32_t>(*v);
    }
    if (auto it = doc->find("pollSeconds"); it != doc->end()) {
        auto v = unsigned_field(*it, "pollSeconds", std::numeric_limits<std::uint64_t>::max(),
                                "inteiro de 0 a 18446744073709551615");
        if (!v) {
            return fail(v.error());
        }
        cfg.pollSeconds = *v;
    }
    if (auto it = doc->find("keepAwake"); it != doc->end()) {
        if (!it->is_boolean()) {
            return fail("valor inválido para \"keepAwake\": esperado true ou false, encontrado " +
                        parse::shorten(it->dump(), parse::kMaxQuoted));
        }
        cfg.keepAwake = it->get<bool>();
    }
    return cfg;
}

Result<Config> load_config() {
    const auto path = config_path();
    auto text = os::read_file(path);
    if (!text) {
        // A file that is there but cannot be read (held open elsewhere, no rights) is the
        // user's: report it rather than replace it with the defaults.
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type() !=
                std::filesystem::file_type::not_found &&
            !ec) {
            return fail(text.error().context("não foi possível ler " + os::path_to_utf8(path)));
        }
        // Missing: take the defaults and leave the file for the user to edit.
        if (auto made = secure_data_dir(); !made) {
            return fail(made.error());
        }
        if (auto wrote = os::write_file(path, kDefaultConfigText); !wrote) {
            return fail(wrote.error());
        }
        return Config{};
    }
    return parse_config(*text);
}

} // namespace sms::config
