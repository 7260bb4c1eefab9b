#include "nuvem/firestore.hpp"

#include "config/rotulos.hpp"
#include "nuvem/enderecos.hpp"

#include <array>
#include <chrono>

namespace sms::nuvem {

namespace {

constexpr auto kSmsLifetime = std::chrono::seconds(86'400);

HttpRequest json_request(std::string method, std::string url, const Json& body) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body.dump();
    return r;
}

HttpRequest bodiless_request(std::string method, std::string url) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

} // namespace

Json string_value(std::string_view text) {
    return Json{{"stringValue", std::string(text)}};
}

Json optional_string_value(const std::optional<std::string>& text) {
    return text ? string_value(*text) : null_value();
}

Json integer_value(std::int64_t value) {
    return Json{{"integerValue", std::to_string(value)}};
}

Json boolean_value(bool value) {
    return Json{{"booleanValue", value}};
}

Json timestamp_value(std::string_view rfc3339) {
    return Json{{"timestampValue", std::string(rfc3339)}};
}

Json null_value() {
    return Json{{"nullValue", nullptr}};
}

Json map_value(Json fields) {
    Json inner = Json::object();
    inner["fields"] = std::move(fields);
    return Json{{"mapValue", std::move(inner)}};
}

Json array_value(Json values) {
    Json inner = Json::object();
    inner["values"] = std::move(values);
    return Json{{"arrayValue", std::move(inner)}};
}

Json document_body(Json fields) {
    Json doc = Json::object();
    doc["fields"] = std::move(fields);
    return doc;
}

std::string documents_root_path(const config::Credencial& cred) {
    return "/v1/projects/" + percent_encode_segment(cred.projectId) +
           "/databases/(default)/documents";
}

std::string chipeira_path(const config::Credencial& cred) {
    return documents_root_path(cred) + "/chipeiras/" + percent_encode_segment(cred.chipeiraId);
}

std::string sms_collection_path(const config::Credencial& cred) {
    return chipeira_path(cred) + "/sms";
}

std::string commit_path(const config::Credencial& cred) {
    return documents_root_path(cred) + ":commit";
}

std::optional<std::string> operator_from_imsi(std::string_view imsi) {
    if (imsi.size() < 5 || imsi.substr(0, 3) != "724") {
        return std::nullopt;
    }
    const std::string_view net = imsi.substr(3, 2);
    if (net == "02" || net == "03" || net == "04") {
        return "Tim";
    }
    if (net == "05") {
        return "Claro";
    }
    if (net == "06" || net == "10" || net == "11" || net == "23") {
        return "Vivo";
    }
    if (net == "16" || net == "24" || net == "31") {
        return "Oi";
    }
    if (net == "15") {
        return "Sercomtel";
    }
    if (net == "32" || net == "33" || net == "34") {
        return "Algar";
    }
    return std::nullopt;
}

std::string format_number(std::string_view numero) {
    std::string digits;
    for (char c : numero) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    std::string_view d = digits;
    if (d.size() >= 12 && d.substr(0, 2) == "55") {
        d.remove_prefix(2);
    }
    if (d.size() < 10) {
        return std::string(numero);
    }
    return std::string(d.substr(0, 2)) + "-" + std::string(d.substr(2, d.size() - 6)) + "-" +
           std::string(d.substr(d.size() - 4));
}

int signal_bars(std::optional<std::uint32_t> csq) {
    if (!csq || *csq == 99) {
        return 0;
    }
    if (*csq < 10) {
        return 1;
    }
    if (*csq < 15) {
        return 2;
    }
    if (*csq < 20) {
        return 3;
    }
    return 4;
}

std::optional<std::uint32_t> csq_in_range(std::optional<std::uint32_t> csq) {
    if (csq && *csq > 99) {
        return 99;
    }
    return csq;
}

Json slot_map(const EstadoSlot& p) {
    std::optional<std::string> operadora = p.operadora;
    if (!operadora && p.imsi) {
        operadora = operator_from_imsi(*p.imsi);
    }
    std::optional<std::string> formatado;
    if (p.numero) {
        formatado = format_number(*p.numero);
    }
    Json f = Json::object();
    f["slot"] = integer_value(p.slot);
    f["porta"] = string_value(p.porta);
    f["presente"] = boolean_value(p.presente);
    f["operadora"] = optional_string_value(operadora);
    f["numero"] = optional_string_value(p.numero);
    f["numeroFormatado"] = optional_string_value(formatado);
    f["imsi"] = optional_string_value(p.imsi);
    // The panel's rules refuse a CSQ outside 0-99 (some modules report 150): unknown instead.
    const auto csq = csq_in_range(p.csq);
    f["csq"] = csq ? integer_value(*csq) : null_value();
    f["barras"] = integer_value(signal_bars(csq));
    f["status"] = string_value(config::port_status(p.conectada, p.simPronto, p.creg));
    f["simPronto"] = boolean_value(p.simPronto);
    f["erro"] = optional_string_value(p.erro);
    return map_value(std::move(f));
}

Json portas_value(std::span<const EstadoSlot> ports) {
    Json values = Json::array();
    for (const auto& p : ports) {
        values.push_back(slot_map(p));
    }
    return array_value(std::move(values));
}

std::string status_key(const Json& portas) {
    Json copy = portas;
    if (auto values = copy.find("arrayValue"); values != copy.end()) {
        for (auto& slot : (*values)["values"]) {
            slot["mapValue"]["fields"].erase("csq");
        }
    }
    return copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json chipeira_update_document(const Json& portas, parse::Instante now, std::int64_t fila) {
    Json agente = Json::object();
    agente["versao"] = string_value("1.0.0");
    agente["fila"] = integer_value(fila);
    Json f = Json::object();
    f["portas"] = portas;
    f["vistoEm"] = timestamp_value(parse::format_rfc3339_millis(now));
    f["agente"] = map_value(std::move(agente));
    return document_body(std::move(f));
}

Json sms_document(const config::SmsPendente& sms, parse::Instante now) {
    const auto received = parse::parse_rfc3339(sms.recebidoEm);
    const auto expires = (received ? *received : now) + kSmsLifetime;
    Json f = Json::object();
    f["slot"] = integer_value(sms.slot);
    f["porta"] = string_value(sms.porta);
    f["imsi"] = optional_string_value(sms.imsi);
    f["numero"] = optional_string_value(sms.numero);
    f["de"] = optional_string_value(sms.de);
    f["data"] = optional_string_value(sms.data);
    f["texto"] = string_value(sms.texto);
    f["codigo"] = optional_string_value(sms.codigo);
    // An unreadable time would be refused (400) for ever and block every later SMS of the
    // chipeira: the sending time stands in for it.
    f["recebidoEm"] =
        timestamp_value(received ? sms.recebidoEm : parse::format_rfc3339_millis(now));
    f["expiraEm"] = timestamp_value(parse::format_rfc3339_millis(expires));
    return document_body(std::move(f));
}

HttpRequest status_update_request(const config::Credencial& cred, const Json& portas,
                                  parse::Instante now, std::int64_t fila) {
    return json_request(
        "PATCH",
        with_query(firestore_base() + chipeira_path(cred), {{"updateMask.fieldPaths", "portas"},
                                                            {"updateMask.fieldPaths", "vistoEm"},
                                                            {"updateMask.fieldPaths", "agente"},
                                                            {"currentDocument.exists", "true"}}),
        chipeira_update_document(portas, now, fila));
}

HttpRequest sms_create_request(const config::Credencial& cred, const config::SmsPendente& sms,
                               parse::Instante now) {
    return json_request(
        "POST", with_query(firestore_base() + sms_collection_path(cred), {{"documentId", sms.id}}),
        sms_document(sms, now));
}

HttpRequest sms_list_request(const config::Credencial& cred) {
    return bodiless_request("GET", with_query(firestore_base() + sms_collection_path(cred),
                                              {{"pageSize", "300"}, {"mask.fieldPaths", "slot"}}));
}

HttpRequest sms_delete_request(const config::Credencial& cred, std::span<const std::string> names) {
    Json writes = Json::array();
    for (const auto& name : names) {
        writes.push_back(Json{{"delete", name}});
    }
    Json body = Json::object();
    body["writes"] = std::move(writes);
    return json_request("POST", firestore_base() + commit_path(cred), body);
}

HttpRequest chipeira_delete_request(const config::Credencial& cred) {
    return bodiless_request("DELETE", firestore_base() + chipeira_path(cred));
}

std::string sms_document_name(const config::Credencial& cred, std::string_view id) {
    return "projects/" + cred.projectId + "/databases/(default)/documents/chipeiras/" +
           cred.chipeiraId + "/sms/" + std::string(id);
}

HttpRequest sms_batch_create_request(const config::Credencial& cred,
                                     std::span<const config::SmsPendente* const> sms,
                                     parse::Instante now) {
    Json writes = Json::array();
    for (const auto* s : sms) {
        Json update = sms_document(*s, now);
        Json doc = Json::object();
        doc["name"] = sms_document_name(cred, s->id);
        doc["fields"] = std::move(update["fields"]);
        Json write = Json::object();
        write["update"] = std::move(doc);
        // A create: an SMS stored by an earlier attempt is never overwritten.
        write["currentDocument"] = Json{{"exists", false}};
        writes.push_back(std::move(write));
    }
    Json body = Json::object();
    body["writes"] = std::move(writes);
    return json_request("POST", firestore_base() + documents_root_path(cred) + ":batchWrite", body);
}

std::size_t sms_write_size(const config::Credencial& cred, const config::SmsPendente& sms,
                           parse::Instante now) {
    // The document, its name, the precondition and the JSON around them.
    return sms_document(sms, now).dump().size() + sms_document_name(cred, sms.id).size() + 96;
}

std::string chipeira_document_name(const config::Credencial& cred) {
    return "projects/" + cred.projectId + "/databases/(default)/documents/chipeiras/" +
           cred.chipeiraId;
}

HttpRequest chipeira_get_request(const config::Credencial& cred) {
    return bodiless_request("GET", with_query(firestore_base() + chipeira_path(cred),
                                              {{"mask.fieldPaths", "vistoEm"}}));
}

HttpRequest sms_get_request(const config::Credencial& cred, std::string_view id) {
    return bodiless_request("GET", with_query(firestore_base() + sms_collection_path(cred) + "/" +
                                                  percent_encode_segment(std::string(id)),
                                              {{"mask.fieldPaths", "slot"}}));
}

HttpRequest sms_batch_get_request(const config::Credencial& cred,
                                  std::span<const std::string> ids) {
    Json names = Json::array();
    for (const auto& id : ids) {
        names.push_back(sms_document_name(cred, id));
    }
    Json body = Json::object();
    body["documents"] = std::move(names);
    body["mask"] = Json{{"fieldPaths", Json::array({"slot"})}};
    return json_request("POST", firestore_base() + documents_root_path(cred) + ":batchGet", body);
}

std::optional<LidosEmLote> batch_get_results(const nlohmann::json& reply) {
    if (!reply.is_array()) {
        return std::nullopt;
    }
    LidosEmLote out;
    for (const auto& item : reply) {
        if (!item.is_object()) {
            return std::nullopt;
        }
        if (auto f = item.find("found"); f != item.end() && f->is_object()) {
            if (auto n = f->find("name"); n != f->end() && n->is_string()) {
                out.encontrados.push_back(n->get<std::string>());
            }
        } else if (auto m = item.find("missing"); m != item.end() && m->is_string()) {
            out.ausentes.push_back(m->get<std::string>());
        }
    }
    return out;
}

std::optional<std::vector<EstadoEscrita>> batch_write_statuses(const nlohmann::json& reply,
                                                               std::size_t n) {
    if (!reply.is_object()) {
        return std::nullopt;
    }
    auto list = reply.find("status");
    if (list == reply.end() || !list->is_array() || list->size() != n) {
        return std::nullopt;
    }
    std::vector<EstadoEscrita> out;
    out.reserve(n);
    for (const auto& st : *list) {
        if (!st.is_object()) {
            return std::nullopt;
        }
        EstadoEscrita e;
        // proto3 JSON leaves code 0 (OK) out.
        if (auto c = st.find("code"); c != st.end()) {
            if (!c->is_number_integer()) {
                return std::nullopt;
            }
            e.code = c->get<int>();
        }
        if (auto m = st.find("message"); m != st.end() && m->is_string()) {
            e.message = m->get<std::string>();
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::string rpc_code_name(int code) {
    static constexpr std::array<std::string_view, 17> kNames = {"OK",
                                                                "CANCELLED",
                                                                "UNKNOWN",
                                                                "INVALID_ARGUMENT",
                                                                "DEADLINE_EXCEEDED",
                                                                "NOT_FOUND",
                                                                "ALREADY_EXISTS",
                                                                "PERMISSION_DENIED",
                                                                "RESOURCE_EXHAUSTED",
                                                                "FAILED_PRECONDITION",
                                                                "ABORTED",
                                                                "OUT_OF_RANGE",
                                                                "UNIMPLEMENTED",
                                                                "INTERNAL",
                                                                "UNAVAILABLE",
                                                                "DATA_LOSS",
                                                                "UNAUTHENTICATED"};
    if (code >= 0 && static_cast<std::size_t>(code) < kNames.size()) {
        return std::string(kNames[static_cast<std::size_t>(code)]);
    }
    return std::to_string(code);
}

std::vector<std::string> listed_document_names(const nlohmann::json& listing) {
    std::vector<std::string> names;
    if (!listing.is_object()) {
        return names;
    }
    auto docs = listing.find("documents");
    if (docs == listing.end() || !docs->is_array()) {
        return names;
    }
    for (const auto& doc : *docs) {
        if (!doc.is_object()) {
            continue;
        }
        if (auto name = doc.find("name"); name != doc.end() && name->is_string()) {
            names.push_back(name->get<std::string>());
        }
    }
    return names;
}

} // namespace sms::nuvem
