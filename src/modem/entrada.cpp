#include "modem/entrada.hpp"

#include "config/fila.hpp"
#include "parse/respostas.hpp"
#include "plataforma/registro.hpp"

#include <chrono>
#include <string>

namespace sms::modem {

using namespace std::chrono_literals;

namespace {

std::string long_form(const Error& e) {
    std::string out = e.message;
    for (const auto& c : e.causes) {
        out += ": ";
        out += c;
    }
    return out;
}

} // namespace

std::string slot_label(std::uint32_t slot, std::string_view porta) {
    return "Porta" + std::to_string(slot) + " " + std::string(porta);
}

at::ResultadoAt<> read_one(at::CanalAt& canal, const ContextoPorta& ctx, std::uint32_t index) {
    auto reply = canal.send("AT+CMGR=" + std::to_string(index), 8s);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    auto msg = parse::parse_cmgr(*reply);
    if (!msg) {
        return {}; // empty slot or no header: leave it alone
    }
    EstadoPorta estado = ctx.estado->copia();
    config::OrigemSms origem{ctx.chave, ctx.slot, ctx.porta, estado.imsi, estado.numero};
    config::SmsPendente sms = config::build_sms(*msg, origem);

    const std::string label = slot_label(ctx.slot, ctx.porta);
    auto queued = config::enqueue_sms(ctx.entrada.fila, sms, *ctx.entrada.despertar);
    if (!queued) {
        log::modem().warn("[{}] falha ao gravar SMS na fila, mantendo no chip: {}", label,
                          long_form(queued.error()));
        return {};
    }
    log::modem().info("[{}] SMS de {}{}", label, sms.de.value_or("?"),
                      sms.codigo ? " | código " + *sms.codigo : std::string());
    auto deleted = canal.send("AT+CMGD=" + std::to_string(index), 5s);
    if (!deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    return {};
}

at::ResultadoAt<> read_all(at::CanalAt& canal, const ContextoPorta& ctx) {
    auto reply = canal.send("AT+CMGL=\"ALL\"", 15s);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    for (std::uint32_t index : parse::parse_cmgl(*reply)) {
        if (auto r = read_one(canal, ctx, index); !r) {
            return r;
        }
    }
    return {};
}

} // namespace sms::modem
