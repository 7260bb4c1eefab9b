#include "config/partes.hpp"

#include "parse/json_estrito.hpp"
#include "plataforma/arquivos.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>

namespace sms::config {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool is_group(std::string_view g) {
    return g.size() == 32 && std::all_of(g.begin(), g.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string file_name(std::string_view grupo, std::uint32_t seq) {
    char num[16];
    std::snprintf(num, sizeof num, "%03u", seq);
    return std::string(grupo) + "_" + num + ".json";
}

ordered_json optional_text(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

std::optional<std::string> read_optional(const json& doc, const char* key, bool& ok) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::string read_text(const json& doc, const char* key, bool& ok) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) {
        ok = false;
        return {};
    }
    return it->get<std::string>();
}

std::uint32_t read_u32(const json& doc, const char* key, bool& ok) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        ok = false;
        return 0;
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// Port tasks create the folder concurrently.
std::mutex g_criacao;

// A new folder's name must reach the disk too: it is made under a temporary name and renamed
// durably into place (the rename syncs the queue folder).
Result<> ensure_parts_dir(const std::filesystem::path& fila) {
    const auto dir = parts_dir(fila);
    std::lock_guard lock(g_criacao);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return {};
    }
    const auto tmp = fila / "partes.novo";
    std::filesystem::remove_all(tmp, ec);
    if (auto c = os::create_dirs(tmp); !c) {
        return c;
    }
    if (auto r = os::replace_file(tmp, dir, /*duravel=*/true); !r) {
        std::filesystem::remove_all(tmp, ec);
        if (std::filesystem::is_directory(dir, ec)) {
            return {};
        }
        return r;
    }
    return {};
}

} // namespace

std::filesystem::path parts_dir(const std::filesystem::path& fila) {
    return fila / "partes";
}

std::string part_to_json(const ParteGuardada& p) {
    ordered_json doc;
    doc["grupo"] = p.grupo;
    doc["sequencia"] = p.sequencia;
    doc["chipeira"] = p.origem.chipeira;
    doc["slot"] = p.origem.slot;
    doc["porta"] = p.origem.porta;
    doc["imsi"] = optional_text(p.origem.imsi);
    doc["numero"] = optional_text(p.origem.numero);
    doc["pdu"] = p.pdu;
    doc["recebidoEm"] = p.recebidoEm;
    return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<ParteGuardada> part_from_json(std::string_view text) {
    auto doc = parse::parse_json_strict(text);
    if (!doc) {
        return fail(doc.error());
    }
    if (!doc->is_object()) {
        return fail("parte de SMS deve ser um objeto JSON");
    }
    bool ok = true;
    ParteGuardada p;
    p.grupo = read_text(*doc, "grupo", ok);
    p.sequencia = read_u32(*doc, "sequencia", ok);
    p.origem.chipeira = read_text(*doc, "chipeira", ok);
    p.origem.slot = read_u32(*doc, "slot", ok);
    p.origem.porta = read_text(*doc, "porta", ok);
    p.origem.imsi = read_optional(*doc, "imsi", ok);
    p.origem.numero = read_optional(*doc, "numero", ok);
    p.pdu = read_text(*doc, "pdu", ok);
    p.recebidoEm = read_text(*doc, "recebidoEm", ok);
    if (!ok || !is_group(p.grupo)) {
        return fail("parte de SMS com campo ausente ou de tipo inválido");
    }
    return p;
}

Result<> save_part(const std::filesystem::path& fila, const ParteGuardada& p) {
    // The group becomes part of a file name: only our own hex digits.
    if (!is_group(p.grupo)) {
        return fail("grupo de partes inválido: \"" + p.grupo + "\"");
    }
    if (auto d = ensure_parts_dir(fila); !d) {
        return d;
    }
    const std::string name = file_name(p.grupo, p.sequencia);
    const auto dir = parts_dir(fila);
    return os::write_replacing(dir / os::path_from_utf8(name + ".tmp"),
                               dir / os::path_from_utf8(name), part_to_json(p), /*duravel=*/true);
}

std::vector<ParteGuardada> list_parts(const std::filesystem::path& fila, std::string_view grupo) {
    std::vector<std::pair<std::string, std::filesystem::path>> names;
    try {
        std::error_code ec;
        std::filesystem::directory_iterator it(parts_dir(fila), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const auto& path = it->path();
            std::string name = os::path_to_utf8(path.filename());
            if (path.extension() != ".json" || (!grupo.empty() && !name.starts_with(grupo))) {
                continue;
            }
            names.emplace_back(std::move(name), path);
        }
    } catch (const std::exception&) {
        // An unreadable name is not one of ours.
    }
    std::sort(names.begin(), names.end());
    std::vector<ParteGuardada> out;
    for (const auto& [name, path] : names) {
        auto bytes = os::read_file(path);
        if (!bytes) {
            continue;
        }
        auto p = part_from_json(*bytes);
        if (!p || name != file_name(p->grupo, p->sequencia) ||
            (!grupo.empty() && p->grupo != grupo)) {
            continue;
        }
        out.push_back(std::move(*p));
    }
    return out;
}

std::vector<ParteGuardada> list_parts(const std::filesystem::path& fila) {
    return list_parts(fila, {});
}

void remove_parts(const std::filesystem::path& fila, std::string_view grupo) {
    if (!is_group(grupo)) {
        return;
    }
    for (const auto& p : list_parts(fila, grupo)) {
        std::error_code ec;
        std::filesystem::remove(parts_dir(fila) / os::path_from_utf8(file_name(grupo, p.sequencia)),
                                ec);
    }
}

} // namespace sms::config
