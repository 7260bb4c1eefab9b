#pragma once
// Firestore REST documents: typed values, addresses, and every request the agent sends.

#include "config/credencial.hpp"
#include "config/fila.hpp"
#include "nuvem/http.hpp"
#include "parse/tempo.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sms::nuvem {

using Json = nlohmann::ordered_json;

// Typed values: one object with one key naming the type.
Json string_value(std::string_view text);
Json optional_string_value(const std::optional<std::string>& text); // nullValue when absent
Json integer_value(std::int64_t value);                             // decimal text
Json boolean_value(bool value);
Json timestamp_value(std::string_view rfc3339);
Json null_value();
Json map_value(Json fields);     // {"mapValue":{"fields":...}}
Json array_value(Json values);   // {"arrayValue":{"values":[...]}}
Json document_body(Json fields); // {"fields":...}

// Paths on the Firestore service, each identifier percent-encoded as one segment.
std::string
documents_root_path(const config::Credencial& cred); // /v1/projects/P/databases/(default)/documents
std::string chipeira_path(const config::Credencial& cred);       // root + /chipeiras/ID
std::string sms_collection_path(const config::Credencial& cred); // chipeira + /sms
std::string commit_path(const config::Credencial& cred);         // root + :commit

// One port's status as the panel shows it (a copy of the port's status record).
struct EstadoSlot {
    std::uint32_t slot = 0;
    std::string porta;
    bool conectada = false; // the port is open
    bool presente = false;  // a module has answered
    bool simPronto = false;
    std::optional<std::string> operadora;
    std::optional<std::string> numero;
    std::optional<std::string> imsi;
    std::optional<std::uint32_t> csq;
    std::optional<std::uint32_t> creg;
    std::optional<std::string> erro;
};

// Operator of a Brazilian IMSI (724 + the 2-digit network code); nothing otherwise.
std::optional<std::string> operator_from_imsi(std::string_view imsi);
// 11-98765-4321 from the number's digits (a leading 55 dropped from 12+ digits); the number
// unchanged when fewer than 10 digits remain.
std::string format_number(std::string_view numero);
// Signal bars 0..4 from CSQ (0 for unknown or 99).
int signal_bars(std::optional<std::uint32_t> csq);
// The CSQ as the panel accepts it: 0 to 99; anything else a module reports is 99 (unknown).
std::optional<std::uint32_t> csq_in_range(std::optional<std::uint32_t> csq);

// One slot map (a mapValue) and the whole "portas" value (an arrayValue of them, in port
// order). The compact text of the latter (dump()) tells whether the status changed.
Json slot_map(const EstadoSlot& port);
Json portas_value(std::span<const EstadoSlot> ports);
// What decides whether the status changed: the "portas" text without the raw CSQ, whose
// jitter the panel shows only through "barras".
std::string status_key(const Json& portas);

// The chipeira update document: portas, vistoEm = now, agente {versao "1.0.0", fila}.
Json chipeira_update_document(const Json& portas, parse::Instante now, std::int64_t fila);
// The SMS document; expiraEm = recebidoEm + 1 day (now + 1 day when recebidoEm is unreadable).
Json sms_document(const config::SmsPendente& sms, parse::Instante now);

// The requests, with full addresses (service base + path + query).
HttpRequest status_update_request(const config::Credencial& cred, const Json& portas,
                                  parse::Instante now, std::int64_t fila);
HttpRequest sms_create_request(const config::Credencial& cred, const config::SmsPendente& sms,
                               parse::Instante now);
HttpRequest sms_list_request(const config::Credencial& cred);
HttpRequest sms_delete_request(const config::Credencial& cred, std::span<const std::string> names);
HttpRequest chipeira_delete_request(const config::Credencial& cred);

// Firestore takes at most 500 writes in one batch.
inline constexpr std::size_t kMaxBatchWrites = 500;
// The full resource name of an SMS document, as batch writes name it.
std::string sms_document_name(const config::Credencial& cred, std::string_view id);
// documents:batchWrite with one create (currentDocument.exists=false) per SMS, in order.
HttpRequest sms_batch_create_request(const config::Credencial& cred,
                                     std::span<const config::SmsPendente* const> sms,
                                     parse::Instante now);
// Bytes one SMS adds to a batchWrite body (its write, at most a little more).
std::size_t sms_write_size(const config::Credencial& cred, const config::SmsPendente& sms,
                           parse::Instante now);
// The chipeira document's full resource name, as Firestore's messages quote it.
std::string chipeira_document_name(const config::Credencial& cred);
// GET of the chipeira document (only vistoEm): after a 404 on the update, tells a deleted
// chipeira from an answer that proves nothing.
HttpRequest chipeira_get_request(const config::Credencial& cred);
// GET of one SMS document (only its slot), to learn whether a refused creation is stored.
HttpRequest sms_get_request(const config::Credencial& cred, std::string_view id);

// documents:batchGet of SMS documents by id (only their slot): one request for every refused
// creation of a batch.
HttpRequest sms_batch_get_request(const config::Credencial& cred, std::span<const std::string> ids);
// Names found and names missing in a batchGet reply (a list of {"found"} / {"missing"});
// nothing when the reply is not such a list.
struct LidosEmLote {
    std::vector<std::string> encontrados;
    std::vector<std::string> ausentes;
};
std::optional<LidosEmLote> batch_get_results(const nlohmann::json& reply);

// One write's outcome in a batchWrite reply: a google.rpc.Status (code 0 = written).
struct EstadoEscrita {
    int code = 0;
    std::string message;
};
inline constexpr int kRpcOk = 0;
inline constexpr int kRpcInvalidArgument = 3;
inline constexpr int kRpcNotFound = 5;
inline constexpr int kRpcAlreadyExists = 6;
inline constexpr int kRpcPermissionDenied = 7;
inline constexpr int kRpcFailedPrecondition = 9;
// The status of each of the n writes; nothing when the reply does not hold exactly n.
std::optional<std::vector<EstadoEscrita>> batch_write_statuses(const nlohmann::json& reply,
                                                               std::size_t n);
// "ABORTED", "PERMISSION_DENIED"... for a google.rpc.Code; the number for an unknown one.
std::string rpc_code_name(int code);

// The "name" of every listed document that has a text name, in order.
std::vector<std::string> listed_document_names(const nlohmann::json& listing);

} // namespace sms::nuvem
