#include "config/credencial.hpp"

#include "config/pasta_dados.hpp"
#include "parse/json_estrito.hpp"
#include "parse/texto.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/falha_so.hpp"
#include "plataforma/protecao.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <system_error>

namespace sms::config {

namespace {

Error dpapi_error(const Error& os_error) {
    return Error("DPAPI falhou: " + os_error.message, os_error.causes);
}

[[maybe_unused]] bool valid_utf16(std::wstring_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto u = static_cast<char32_t>(s[i]);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= s.size() || static_cast<char32_t>(s[i + 1]) < 0xDC00 ||
                static_cast<char32_t>(s[i + 1]) > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

[[maybe_unused]] bool valid_native(const std::string& s) {
    return parse::is_valid_utf8(s);
}
[[maybe_unused]] bool valid_native(const std::wstring& s) {
    return valid_utf16(s);
}

// A file name component as UTF-8, or nothing when the OS name is not valid Unicode (bytes
// on POSIX, UTF-16 with lone surrogates on Windows).
std::optional<std::string> name_as_utf8(const std::filesystem::path& p) {
    if (!valid_native(p.native())) {
        return std::nullopt;
    }
    return os::path_to_utf8(p);
}

Result<std::string> string_field(const nlohmann::json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) {
        return fail(std::string("campo obrigatório ausente: \"") + key + "\"");
    }
    if (!it->is_string()) {
        return fail(std::string("valor inválido para \"") + key +
                    "\": esperado um texto, encontrado " + std::string(it->type_name()));
    }
    return it->get<std::string>();
}

} // namespace

std::string credential_to_plain(const Credencial& c) {
    nlohmann::ordered_json j;
    j["projectId"] = c.projectId;
    j["apiKey"] = c.apiKey;
    j["chipeiraId"] = c.chipeiraId;
    j["chave"] = c.chave;
    j["refreshToken"] = c.refreshToken;
    j["vinculadaEm"] = c.vinculadaEm;
    // Compact, UTF-8 as is; a stray invalid byte becomes U+FFFD rather than an exception.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Credencial> credential_from_plain(std::string_view text) {
    auto doc = parse::parse_json_strict(text);
    if (!doc) {
        return fail(doc.error());
    }
    if (!doc->is_object()) {
        return fail("a credencial deve ser um objeto JSON, encontrado " +
                    std::string(doc->type_name()));
    }
    Credencial c;
    struct Field {
        const char* key;
        std::string Credencial::*member;
    };
    static constexpr Field fields[] = {
        {"projectId", &Credencial::projectId},       {"apiKey", &Credencial::apiKey},
        {"chipeiraId", &Credencial::chipeiraId},     {"chave", &Credencial::chave},
        {"refreshToken", &Credencial::refreshToken},
    };
    for (const auto& f : fields) {
        auto v = string_field(*doc, f.key);
        if (!v) {
            return fail(v.error());
        }
        c.*f.member = std::move(*v);
    }
    if (auto it = doc->find("vinculadaEm"); it != doc->end()) {
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            c.vinculadaEm = it->get<std::int64_t>();
        } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= max) {
            c.vinculadaEm = static_cast<std::int64_t>(it->get<std::uint64_t>());
        } else {
            return fail("valor inválido para \"vinculadaEm\": esperado um inteiro de 64 bits, "
                        "encontrado " +
                        parse::shorten(it->dump(), parse::kMaxQuoted));
        }
    }
    return c;
}

std::filesystem::path credential_path(std::string_view chave) {
    return credentials_dir() / os::path_from_utf8(std::string(chave) + ".bin");
}

Result<> ensure_not_linked(std::string_view chave) {
    std::error_code ec;
    (void)std::filesystem::status(credential_path(chave), ec);
    if (!ec) {
        return fail("esta chipeira já está vinculada: desvincule antes de usar outro código");
    }
    return {};
}

namespace {

// "{chave}.{16 hex digits}.tmp": no two writers (two links, a link and a token renewal) ever
// write the same temporary file. Left over after a crash it is ignored like any non-.bin file.
Result<std::filesystem::path> unique_temp_path(std::string_view chave) {
    std::array<std::byte, 8> random{};
    if (auto ok = os::random_bytes(random); !ok) {
        return fail(ok.error());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(chave);
    name.push_back('.');
    for (std::byte b : random) {
        name.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
        name.push_back(kHex[std::to_integer<unsigned>(b) & 15]);
    }
    name += ".tmp";
    return credentials_dir() / os::path_from_utf8(name);
}

enum class Gravacao { Qualquer, Nova, Existente };

// Existente: false (nothing written) when the key's file is gone, as after an unlink.
Result<bool> save(const Credencial& c, Gravacao modo) {
    const auto final_path = credential_path(c.chave);
    std::error_code ec;
    if (modo == Gravacao::Existente && !std::filesystem::exists(final_path, ec)) {
        return false;
    }
    auto sealed = os::protect(credential_to_plain(c));
    if (!sealed) {
        return fail(dpapi_error(sealed.error()));
    }
    if (auto secured = secure_data_dir(); !secured) {
        return fail(secured.error());
    }
    if (auto made = os::create_dirs(credentials_dir()); !made) {
        return fail(made.error());
    }
    auto tmp = unique_temp_path(c.chave);
    if (!tmp) {
        return fail(tmp.error().context("gravar a credencial em " + os::path_to_utf8(final_path)));
    }
    auto saving_error = [&](const Error& e) {
        std::error_code ignored;
        std::filesystem::remove(*tmp, ignored);
        return fail(e.context("gravar a credencial em " + os::path_to_utf8(final_path)));
    };
    if (auto w = os::write_file(*tmp, *sealed, /*duravel=*/true); !w) {
        return saving_error(w.error());
    }
    if (modo == Gravacao::Nova) {
        if (auto free = ensure_not_linked(c.chave); !free) {
            std::error_code ignored;
            std::filesystem::remove(*tmp, ignored);
            return fail(free.error());
        }
    } else if (modo == Gravacao::Existente && !std::filesystem::exists(final_path, ec)) {
        std::error_code ignored;
        std::filesystem::remove(*tmp, ignored);
        return false;
    }
    if (auto r = os::replace_file(*tmp, final_path, /*duravel=*/true); !r) {
        return saving_error(r.error());
    }
    return true;
}

} // namespace

Result<> save_credential(const Credencial& c) {
    auto r = save(c, Gravacao::Qualquer);
    if (!r) {
        return fail(r.error());
    }
    return {};
}

Result<bool> update_credential(const Credencial& c) {
    return save(c, Gravacao::Existente);
}

Result<> save_new_credential(const Credencial& c) {
    auto r = save(c, Gravacao::Nova);
    if (!r) {
        return fail(r.error());
    }
    return {};
}

Result<Credencial> load_credential(std::string_view chave) {
    const auto path = credential_path(chave);
    auto bytes = os::read_file(path);
    if (!bytes) {
        // No file is the ordinary "not linked"; anything else (rights, disk) says what it is.
        const auto kind = os::kind_of(bytes.error());
        if (kind != os::TipoFalhaSo::NaoEncontrado && kind != os::TipoFalhaSo::Outra) {
            return fail(
                os::explain_os_failure(bytes.error(), os::Acao::Ler, os::path_to_utf8(path)));
        }
        return fail(bytes.error().context("chipeira não vinculada"));
    }
    auto plain = os::unprotect(*bytes);
    if (!plain) {
        return fail(dpapi_error(plain.error()));
    }
    return credential_from_plain(*plain);
}

std::vector<Credencial> load_all_credentials() {
    std::vector<Credencial> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(credentials_dir(), ec);
    if (ec) {
        return out;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const auto name = it->path().filename();
        if (name.extension() != ".bin") {
            continue;
        }
        auto stem = name_as_utf8(name.stem());
        if (!stem) {
            continue;
        }
        if (auto c = load_credential(*stem)) {
            out.push_back(std::move(*c));
        }
    }
    return out;
}

void delete_credential(std::string_view chave) {
    std::error_code ec;
    std::filesystem::remove(credential_path(chave), ec);
}

} // namespace sms::config
