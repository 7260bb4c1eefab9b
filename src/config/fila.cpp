#include "config/fila.hpp"

#include "config/fila_grupo.hpp"
#include "config/fila_indice.hpp"
#include "config/pasta_dados.hpp"
#include "parse/codigo.hpp"
#include "parse/json_estrito.hpp"
#include "parse/tempo.hpp"
#include "parse/uuid.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/falha_so.hpp"
#include "plataforma/sistema.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace sms::config {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// A missing key is "absent"; a present key of the wrong type is an error.
struct Leitor {
    const json& doc;
    bool ok = true;

    const json* find(const char* key) const {
        auto it = doc.find(key);
        return it == doc.end() ? nullptr : &*it;
    }
    std::string required_text(const char* key) {
        const json* v = find(key);
        if (v == nullptr || !v->is_string()) {
            ok = false;
            return {};
        }
        return v->get<std::string>();
    }
    std::string text_or_empty(const char* key) {
        const json* v = find(key);
        if (v == nullptr) {
            return {};
        }
        if (!v->is_string()) {
            ok = false;
            return {};
        }
        return v->get<std::string>();
    }
    std::optional<std::string> optional_text(const char* key) {
        const json* v = find(key);
        if (v == nullptr || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return v->get<std::string>();
    }
    std::uint32_t required_u32(const char* key) {
        const json* v = find(key);
        if (v == nullptr || !v->is_number_unsigned() ||
            v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            ok = false;
            return 0;
        }
        return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    }
};

bool is_sms_id(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::string sms_to_json(const SmsPendente& sms) {
    ordered_json doc;
    doc["id"] = sms.id;
    doc["chipeira"] = sms.chipeira;
    doc["slot"] = sms.slot;
    doc["porta"] = sms.porta;
    doc["imsi"] = optional_text(sms.imsi);
    doc["numero"] = optional_text(sms.numero);
    doc["de"] = optional_text(sms.de);
    doc["data"] = optional_text(sms.data);
    doc["texto"] = sms.texto;
    doc["codigo"] = optional_text(sms.codigo);
    doc["recebidoEm"] = sms.recebidoEm;
    // Texts from the module are already valid UTF-8; replace rather than throw if one is not.
    return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<SmsPendente> sms_from_json(std::string_view text) {
    auto doc = parse::parse_json_strict(text);
    if (!doc) {
        return fail(doc.error());
    }
    if (!doc->is_object()) {
        return fail("SMS da fila deve ser um objeto JSON, encontrado " +
                    std::string(doc->type_name()));
    }
    Leitor r{*doc};
    SmsPendente sms;
    sms.id = r.required_text("id");
    sms.chipeira = r.text_or_empty("chipeira");
    sms.slot = r.required_u32("slot");
    sms.porta = r.required_text("porta");
    sms.imsi = r.optional_text("imsi");
    sms.numero = r.optional_text("numero");
    sms.de = r.optional_text("de");
    sms.data = r.optional_text("data");
    sms.texto = r.required_text("texto");
    sms.codigo = r.optional_text("codigo");
    sms.recebidoEm = r.required_text("recebidoEm");
    if (!r.ok) {
        return fail("SMS da fila com campo ausente ou de tipo inválido");
    }
    return sms;
}

SmsPendente build_sms(const parse::MensagemLida& msg, const OrigemSms& origem, std::string id,
                      std::string recebidoEm) {
    SmsPendente sms;
    sms.id = std::move(id);
    sms.chipeira = origem.chipeira;
    sms.slot = origem.slot;
    sms.porta = origem.porta;
    sms.imsi = origem.imsi;
    sms.numero = origem.numero;
    sms.de = msg.de;
    sms.data = msg.data;
    sms.texto = msg.texto;
    sms.codigo = parse::find_code(msg.texto);
    sms.recebidoEm = std::move(recebidoEm);
    return sms;
}

SmsPendente build_sms(const parse::MensagemLida& msg, const OrigemSms& origem) {
    auto now = parse::format_rfc3339_millis(std::chrono::system_clock::now());
    return build_sms(msg, origem, new_sms_id(), std::move(now));
}

std::string new_sms_id() {
    std::array<std::byte, 16> bytes{};
    if (auto r = os::random_bytes(bytes); !r) {
        os::write_stderr("could not retrieve random bytes for uuid: " + r.error().message + "\n");
        std::abort();
    }
    return parse::format_uuid_v4(bytes);
}

Result<> enqueue_sms(const std::filesystem::path& dir, const SmsPendente& sms, Notificacao& wake,
                     const std::function<void()>& antes_de_publicar) {
    // The id becomes part of a file name: only our own 32 hex digits are accepted.
    if (!is_sms_id(sms.id)) {
        return fail("identificador de SMS inválido: \"" + sms.id + "\"");
    }
    const std::string name =
        parse::format_compact_millis(std::chrono::system_clock::now()) + "_" + sms.id + ".json";
    if (auto w = GrupoFila::of(dir)->write(sms, name, antes_de_publicar); !w) {
        return fail(os::explain_os_failure(w.error(), os::Acao::Gravar, os::path_to_utf8(dir)));
    }
    wake.notify();
    return {};
}

Result<> enqueue_sms(const SmsPendente& sms, Notificacao& wake) {
    return enqueue_sms(queue_dir(), sms, wake);
}

std::vector<EntradaFila> list_queue(const std::filesystem::path& dir) {
    return IndiceFila::of(dir)->list(dir);
}

std::vector<EntradaFila> list_queue() {
    return list_queue(queue_dir());
}

void remove_from_queue(const std::filesystem::path& path) {
    std::string name;
    try {
        name = os::path_to_utf8(path.filename());
    } catch (const std::exception&) {
        return;
    }
    // Other copies of the same SMS ("{stamp}_{id}.json") go with it.
    for (const auto& n : IndiceFila::of(path.parent_path())->forget_copies(name)) {
        std::error_code ec;
        std::filesystem::remove(path.parent_path() / os::path_from_utf8(n), ec);
    }
}

} // namespace sms::config
