#include "config/fila.hpp"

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
#include <set>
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

// The files of the folder that hold this id ("{stamp}_{id}.json").
std::vector<std::filesystem::path> files_of_id(const std::filesystem::path& dir,
                                               std::string_view id) {
    std::vector<std::filesystem::path> out;
    std::string suffix;
    suffix.reserve(id.size() + 6);
    suffix.append("_").append(id).append(".json");
    try {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (os::path_to_utf8(it->path().filename()).ends_with(suffix)) {
                out.push_back(it->path());
            }
        }
    } catch (const std::exception&) {
        // An unreadable name is not one of ours.
    }
    return out;
}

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
    // The same message read again (its delete failed, or a crash came before it) has the same
    // id: it is queued once.
    if (!files_of_id(dir, sms.id).empty()) {
        if (antes_de_publicar) {
            antes_de_publicar();
        }
        wake.notify();
        return {};
    }
    const std::string name =
        parse::format_compact_millis(std::chrono::system_clock::now()) + "_" + sms.id + ".json";
    const auto final_path = dir / os::path_from_utf8(name);
    const auto tmp_path = dir / os::path_from_utf8(name + ".tmp");
    if (auto w = os::write_file(tmp_path, sms_to_json(sms), /*duravel=*/true); !w) {
        return fail(os::explain_os_failure(w.error(), os::Acao::Gravar, os::path_to_utf8(dir)));
    }
    if (antes_de_publicar) {
        antes_de_publicar();
    }
    if (auto w = os::replace_file(tmp_path, final_path, /*duravel=*/true); !w) {
        return fail(os::explain_os_failure(w.error(), os::Acao::Gravar, os::path_to_utf8(dir)));
    }
    wake.notify();
    return {};
}

Result<> enqueue_sms(const SmsPendente& sms, Notificacao& wake) {
    return enqueue_sms(queue_dir(), sms, wake);
}

std::vector<EntradaFila> list_queue(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, std::filesystem::path>> names;
    try {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const auto& p = it->path();
            if (p.extension() != ".json") {
                continue;
            }
            names.emplace_back(os::path_to_utf8(p.filename()), p);
        }
    } catch (const std::exception&) {
        // An entry whose name cannot be read is one more entry to skip.
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EntradaFila> entries;
    entries.reserve(names.size());
    std::set<std::string> ids;
    for (auto& [name, path] : names) {
        auto bytes = os::read_file(path);
        if (!bytes) {
            continue;
        }
        auto sms = sms_from_json(*bytes);
        if (!sms) {
            continue;
        }
        if (!ids.insert(sms->id).second) {
            continue; // another copy of the same SMS: one upload, removed with the first
        }
        entries.push_back({std::move(path), std::move(*sms)});
    }
    return entries;
}

std::vector<EntradaFila> list_queue() {
    return list_queue(queue_dir());
}

void remove_from_queue(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // Other copies of the same SMS go with it ("{stamp}_{id}.json").
    const std::string name = os::path_to_utf8(path.filename());
    const std::string_view view(name);
    const auto sep = view.rfind('_');
    if (sep != std::string_view::npos && view.ends_with(".json") && view.size() == sep + 38) {
        const std::string_view id = view.substr(sep + 1, 32);
        if (is_sms_id(id)) {
            for (const auto& other : files_of_id(path.parent_path(), id)) {
                std::filesystem::remove(other, ec);
            }
        }
    }
}

} // namespace sms::config
