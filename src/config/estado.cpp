#include "config/estado.hpp"

#include "config/pasta_dados.hpp"
#include "config/rotulos.hpp"
#include "plataforma/arquivos.hpp"

#include <date/date.h>
#include <nlohmann/json.hpp>

namespace sms::config {

namespace {

// nlohmann::json keeps object keys in a std::map<std::string>: byte order, whatever order
// they are set in.
using Json = nlohmann::json;

template <class T> Json optional_value(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

std::string rfc3339_ms(std::chrono::system_clock::time_point t) {
    return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(t));
}

Json port_json(const PortaEstado& p) {
    Json j = Json::object();
    j["csq"] = optional_value(p.csq);
    j["erro"] = optional_value(p.erro);
    j["numero"] = optional_value(p.numero);
    j["porta"] = p.porta;
    j["presente"] = p.presente;
    j["slot"] = p.slot;
    j["status"] = std::string(port_status(p.conectada, p.simPronto, p.creg));
    return j;
}

Json chipeira_json(const ChipeiraEstado& c) {
    std::vector<std::string> names;
    Json portas = Json::array();
    for (const auto& p : c.portas) {
        names.push_back(p.porta);
        portas.push_back(port_json(p));
    }
    Json j = Json::object();
    j["chave"] = c.chave;
    j["chipeiraId"] = c.vinculo ? Json(c.vinculo->chipeiraId) : Json(nullptr);
    j["detectada"] = c.detectada;
    j["nuvem"] = c.nuvem;
    j["portas"] = std::move(portas);
    j["rotulo"] = chipeira_label(c.chave, names);
    if (c.ultimoSmsEm) {
        j["ultimoSmsEm"] = *c.ultimoSmsEm; // absent until there is one: the usual file is unchanged
    }
    j["vinculada"] = c.vinculo.has_value();
    j["vinculadaEm"] = c.vinculo ? Json(c.vinculo->vinculadaEm) : Json(nullptr);
    return j;
}

} // namespace

std::string cloud_status_text(bool linked, const std::optional<std::string>& last_error,
                              bool had_success) {
    if (!linked) {
        return "aguardando código";
    }
    if (last_error) {
        return *last_error;
    }
    return had_success ? "ok" : "conectando";
}

std::string state_json(const EstadoAgente& estado) {
    Json chipeiras = Json::array();
    for (const auto& c : estado.chipeiras) {
        chipeiras.push_back(chipeira_json(c));
    }
    Json j = Json::object();
    j["atualizadoEm"] = rfc3339_ms(estado.atualizadoEm);
    j["chipeiras"] = std::move(chipeiras);
    j["filaPendente"] = estado.filaPendente;
    if (estado.filaRecusada > 0) {
        // Only when there is something to look at: readers of the usual file see no change.
        j["filaRecusada"] = estado.filaRecusada;
    }
    // Error texts come from the OS and the modems: a stray invalid byte becomes U+FFFD
    // instead of an exception.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

void write_state(const EstadoAgente& estado) {
    try {
        const auto final_path = state_path();
        auto tmp = final_path;
        tmp.replace_extension(".tmp");
        (void)os::write_replacing(tmp, final_path, state_json(estado));
    } catch (const std::exception&) {
        // Silent by design: the next cycle writes again.
    }
}

} // namespace sms::config
