#include "config/instancia.hpp"

#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/processo_vivo.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <thread>

namespace sms::config {

namespace {

// The Windows service's name, as `status` and the service manager show it.
constexpr const char* kServiceName = "SmsOlvanAgent";

std::optional<DonoAgente> read_owner() {
    auto text = os::read_file(instance_owner_path());
    if (!text) {
        return std::nullopt;
    }
    return parse_owner(*text);
}

} // namespace

std::filesystem::path instance_lock_path() {
    return data_dir() / "agente.lock";
}

std::filesystem::path instance_owner_path() {
    return data_dir() / "agente.json";
}

std::string describe_owner(const DonoAgente& dono) {
    const std::string quem =
        dono.modo == ModoAgente::Servico ? std::string("serviço ") + kServiceName : "executar";
    return quem + ", PID " + std::to_string(dono.pid);
}

std::string owner_text(const DonoAgente& dono) {
    nlohmann::ordered_json j;
    j["modo"] = dono.modo == ModoAgente::Servico ? "servico" : "executar";
    j["pid"] = dono.pid;
    return j.dump();
}

std::optional<DonoAgente> parse_owner(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) {
        return std::nullopt;
    }
    auto modo = j.find("modo");
    auto pid = j.find("pid");
    if (modo == j.end() || !modo->is_string() || pid == j.end() || !pid->is_number_unsigned()) {
        return std::nullopt;
    }
    DonoAgente dono;
    if (*modo == "servico") {
        dono.modo = ModoAgente::Servico;
    } else if (*modo == "executar") {
        dono.modo = ModoAgente::Executar;
    } else {
        return std::nullopt;
    }
    const auto n = pid->get<std::uint64_t>();
    if (n == 0 || n > UINT32_MAX) {
        return std::nullopt;
    }
    dono.pid = static_cast<std::uint32_t>(n);
    return dono;
}

InstanciaAgente::InstanciaAgente(os::TravaArquivo trava, std::filesystem::path registro)
    : trava_(std::move(trava)), registro_(std::move(registro)) {}

InstanciaAgente::InstanciaAgente(InstanciaAgente&& o) noexcept
    : trava_(std::move(o.trava_)), registro_(std::exchange(o.registro_, {})) {}

InstanciaAgente::~InstanciaAgente() {
    if (!registro_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(registro_, ignored);
    }
}

Result<InstanciaAgente> take_instance_lock(ModoAgente modo, const EsperaDono& espera) {
    const auto path = instance_lock_path();
    auto lock = os::TravaArquivo::try_take(path);
    if (!lock) {
        return fail(lock.error().context("não consegui reservar a pasta do agente (" +
                                         os::path_to_utf8(path) + ")"));
    }
    if (!*lock) {
        // The holder writes its record right after taking the lock: give it that moment.
        auto sleep = espera.sleep ? espera.sleep : [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
        };
        std::optional<DonoAgente> dono = read_owner();
        for (auto waited = std::chrono::milliseconds{0};
             (!dono || !os::process_running(dono->pid)) && waited < espera.limite;
             waited += espera.passo) {
            sleep(espera.passo);
            dono = read_owner();
        }
        std::string text = "o agente já está rodando neste PC";
        if (dono) {
            text += " (" + describe_owner(*dono) + ")";
        }
        return fail(std::move(text));
    }
    const auto registro = instance_owner_path();
    const DonoAgente dono{modo, os::current_process_id()};
    auto tmp = registro;
    tmp += ".tmp";
    if (auto wrote = os::write_replacing(tmp, registro, owner_text(dono)); !wrote) {
        return fail(wrote.error().context("não consegui gravar " + os::path_to_utf8(registro)));
    }
    return InstanciaAgente(std::move(**lock), registro);
}

std::optional<DonoAgente> running_agent() {
    auto dono = read_owner();
    if (!dono || !os::process_running(dono->pid)) {
        return std::nullopt;
    }
    return dono;
}

} // namespace sms::config
