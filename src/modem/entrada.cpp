#include "modem/entrada.hpp"

#include "config/fila.hpp"
#include "config/id_sms.hpp"
#include "config/partes.hpp"
#include "parse/pdu.hpp"
#include "parse/respostas.hpp"
#include "parse/tempo.hpp"
#include "plataforma/registro.hpp"

#include <algorithm>
#include <string>
#include <variant>

namespace sms::modem {

using namespace std::chrono_literals;

namespace {

// Queued long SMS remembered, so that a part read again after its AT+CMGD failed is only
// deleted; and logged reports / undecodable PDUs, so each is logged once.
constexpr std::size_t kMemoriaConcluidos = 256;
constexpr std::size_t kMemoriaRegistrados = 1024;
// A refused queue write of a joined SMS is tried again after this.
constexpr auto kNovaTentativa = 60s;

std::string long_form(const Error& e) {
    std::string out = e.message;
    for (const auto& c : e.causes) {
        out += ": ";
        out += c;
    }
    return out;
}

std::string now_text() {
    return parse::format_rfc3339_millis(std::chrono::system_clock::now());
}

std::optional<std::string> present(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

std::string upper_hex(std::string_view hex) {
    std::string out(hex);
    for (char& c : out) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// The index before the first comma of a "+CMGL: 3,1,,24" header.
std::optional<std::uint32_t> listed_index(std::string_view line) {
    auto rest = line.substr(std::string_view("+CMGL:").size());
    return parse::parse_u32(rest.substr(0, rest.find(',')));
}

// Status 2 and 3 (stored unsent / sent) of a "+CMGL: i,stat,..." or "+CMGR: stat,..." header:
// an outgoing message the user keeps, left alone even when its PDU cannot be read.
bool is_stored_outgoing(std::string_view header, std::size_t field) {
    auto fields = parse::split_fields(header.substr(header.find(':') + 1));
    if (fields.size() <= field) {
        return false;
    }
    auto stat = parse::parse_u32(fields[field]);
    return stat == 2u || stat == 3u;
}

// The <length> of a "+CMGR: stat,[alpha],length" / "+CMGL: i,stat,[alpha],length" header:
// the TPDU's octets, the service-centre field apart.
std::optional<std::uint32_t> announced_length(std::string_view header) {
    auto fields = parse::split_fields(header.substr(header.find(':') + 1));
    return parse::parse_u32(fields.back());
}

enum class Moldura { ComSmsc, SemSmsc, Danificada };

// How the PDU line fits the announced length: with the service-centre field, without it (some
// modules leave it out), or neither (characters lost on the wire).
Moldura frame_of(std::string_view hex, std::optional<std::uint32_t> tamanho) {
    if (hex.size() % 2 != 0 || hex.size() < 2) {
        return Moldura::Danificada;
    }
    if (!tamanho) {
        return Moldura::ComSmsc;
    }
    const std::size_t octets = hex.size() / 2;
    if (octets == *tamanho) {
        return Moldura::SemSmsc;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    const int hi = digit(hex[0]);
    const int lo = digit(hex[1]);
    if (hi < 0 || lo < 0) {
        return Moldura::Danificada;
    }
    const std::size_t smsc = static_cast<std::size_t>(hi * 16 + lo);
    return octets == 1 + smsc + *tamanho ? Moldura::ComSmsc : Moldura::Danificada;
}

constexpr std::size_t kMemoriaFalhas = 1024;

// A part kept on disk; one queued with a short user data decodes as far as its data goes.
std::expected<parse::PduLido, std::string> decode_saved(std::string_view hex) {
    auto d = parse::decode_pdu(hex);
    return d ? d : parse::decode_pdu(hex, parse::OpcoesPdu{false, true});
}

} // namespace

std::string slot_label(std::uint32_t slot, std::string_view porta) {
    return "Porta" + std::to_string(slot) + " " + std::string(porta);
}

Entrada::Entrada(const ContextoPorta& ctx, std::shared_ptr<at::Relogio> relogio)
    : ctx_(ctx), relogio_(std::move(relogio)), label_(slot_label(ctx.slot, ctx.porta)) {
    const auto now = relogio_->now();
    for (const auto& p : config::list_parts(ctx_.entrada.fila)) {
        if (p.origem.chipeira != ctx_.chave || p.origem.porta != ctx_.porta) {
            continue;
        }
        auto d = decode_saved(p.pdu);
        const auto* m = d ? std::get_if<parse::SmsRecebido>(&*d) : nullptr;
        if (m == nullptr || !m->parte) {
            continue;
        }
        esperando_.try_emplace(p.grupo, Espera{now, m->parte->total});
    }
    // A restart between the last part and its queue write: whole messages go now.
    for (auto it = esperando_.begin(); it != esperando_.end();) {
        const auto total = it->second.total;
        const auto grupo = it->first;
        ++it;
        if (config::list_parts(ctx_.entrada.fila, grupo).size() >= total) {
            queue_group(grupo, total);
        }
    }
}

void Entrada::set_storage(std::string memoria, std::string comando) {
    memoria_ = std::move(memoria);
    cpms_ = std::move(comando);
}

void Entrada::set_listing_limits(std::chrono::seconds pausa, std::chrono::seconds maximo) {
    listagem_pausa_ = pausa;
    listagem_maximo_ = maximo;
}

config::OrigemSms Entrada::origin() const {
    EstadoPorta estado = ctx_.estado->copia();
    return config::OrigemSms{ctx_.chave, ctx_.slot, ctx_.porta, estado.imsi, estado.numero};
}

at::ResultadoAt<> Entrada::delete_message(at::CanalAt& canal, std::uint32_t index) {
    auto deleted = canal.send("AT+CMGD=" + std::to_string(index), 5s);
    if (!deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    return {};
}

at::ResultadoAt<> Entrada::read_one(at::CanalAt& canal, const at::AvisoSms& aviso) {
    // Announced in another storage (the phone's own, "ME", on some modules): read and delete
    // it there, then back to the SIM for everything else.
    const bool other = aviso.memoria != memoria_;
    if (other) {
        if (auto r = canal.send("AT+CPMS=\"" + aviso.memoria + "\"", 5s); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    auto result = [&]() -> at::ResultadoAt<> {
        auto reply = canal.send("AT+CMGR=" + std::to_string(aviso.indice), 8s);
        if (!reply) {
            return std::unexpected(std::move(reply.error()));
        }
        auto header = std::find_if(reply->begin(), reply->end(),
                                   [](const std::string& l) { return l.starts_with("+CMGR:"); });
        if (header == reply->end() || header + 1 == reply->end() ||
            (header + 1)->starts_with("+CMGR:") || is_stored_outgoing(*header, 0)) {
            return {}; // empty slot, no PDU, or an outgoing message: leave it alone
        }
        if (take_pdu(aviso.indice, *(header + 1), announced_length(*header)) == Desfecho::Manter) {
            return {};
        }
        return delete_message(canal, aviso.indice);
    }();
    if (other) {
        auto back = canal.send(cpms_, 5s);
        if (result && !back) {
            return std::unexpected(std::move(back.error()));
        }
    }
    return result;
}

at::ResultadoAt<> Entrada::read_all(at::CanalAt& canal) {
    ++ronda_;
    auto reply = canal.send("AT+CMGL=4", at::Envio{listagem_pausa_, listagem_maximo_});
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    // The listing holds every PDU: no AT+CMGR per message.
    const auto& lines = *reply;
    std::size_t restantes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("+CMGL:")) {
            continue;
        }
        ++restantes;
        const std::string& header = lines[i];
        if (i + 1 == lines.size() || lines[i + 1].starts_with("+CMGL:")) {
            continue; // no PDU came: read again next time
        }
        auto index = listed_index(header);
        const bool outgoing = is_stored_outgoing(header, 1);
        const std::string& pdu = lines[++i];
        if (!index || outgoing ||
            take_pdu(*index, pdu, announced_length(header)) == Desfecho::Manter) {
            continue;
        }
        auto r = delete_message(canal, *index);
        if (r) {
            --restantes;
            nao_apaga_.erase(*index);
            continue;
        }
        if (r.error().tipo == at::TipoErroAt::Io) {
            return r;
        }
        // Queued already: the next poll deletes it; the others go on now.
        if (nao_apaga_.insert(*index).second) {
            log::modem().warn("[{}] SMS na posição {} não pôde ser apagado do chip ({}): "
                              "pulado nesta leitura, nova tentativa na próxima",
                              label_, *index, r.error().texto());
        }
    }
    restantes_ = restantes;
    return {};
}

Entrada::Desfecho Entrada::queue_raw(std::uint32_t index, std::string_view hex,
                                     const std::string& motivo) {
    const config::OrigemSms origem = origin();
    // Not lost: queued as its hexadecimal, for a person to read.
    const std::string raw = upper_hex(hex);
    config::SmsPendente sms;
    sms.id = config::sms_id_bruto(origem, raw);
    sms.chipeira = origem.chipeira;
    sms.slot = origem.slot;
    sms.porta = origem.porta;
    sms.imsi = origem.imsi;
    sms.numero = origem.numero;
    sms.texto = raw;
    sms.recebidoEm = now_text();
    auto queued = config::enqueue_sms(ctx_.entrada.fila, sms, *ctx_.entrada.despertar, [&] {
        if (relatorios_.insert(raw).second) {
            log::modem().warn("[{}] SMS na posição {} não pôde ser decodificado ({}): vai "
                              "para a fila como texto hexadecimal",
                              label_, index, motivo);
        }
    });
    if (!queued) {
        log::modem().warn("[{}] falha ao gravar SMS na fila, mantendo no chip: {}", label_,
                          long_form(queued.error()));
        return Desfecho::Manter;
    }
    return Desfecho::Apagar;
}

Entrada::Desfecho Entrada::take_pdu(std::uint32_t index, std::string_view hex,
                                    std::optional<std::uint32_t> tamanho, bool direta) {
    const config::OrigemSms origem = origin();
    const Moldura moldura = frame_of(hex, tamanho);
    bool sem_smsc = moldura == Moldura::SemSmsc;
    // An outgoing message kept by the user is not ours, whatever its listing status says.
    if (parse::pdu_type(hex, sem_smsc) == parse::TipoPdu::Submit) {
        return Desfecho::Manter;
    }
    std::expected<parse::PduLido, std::string> decoded =
        moldura == Moldura::Danificada
            ? std::unexpected(std::string("tamanho diferente do anunciado"))
            : parse::decode_pdu(hex, parse::OpcoesPdu{sem_smsc, false});
    if (!decoded && sem_smsc) {
        // Some firmwares count the service-centre field in <length>: the same bytes read whole.
        if (auto whole = parse::decode_pdu(hex); whole) {
            decoded = std::move(whole);
            sem_smsc = false;
        }
    }
    if (!decoded) {
        // Read again later: a PDU damaged on the wire comes back intact. Only the same bytes
        // failing again and again, over more than one poll, are given up on.
        const std::string key = std::to_string(index) + ":" + upper_hex(hex);
        if (falhas_.size() > kMemoriaFalhas) {
            falhas_.clear();
        }
        auto& f = falhas_[key];
        ++f.leituras;
        f.rondas.insert(ronda_);
        const bool desistir =
            direta || (f.leituras >= kLeiturasAteDesistir && f.rondas.size() >= 2);
        if (!desistir) {
            if (f.leituras == 1) {
                log::modem().warn("[{}] SMS na posição {} ilegível ({}): fica no chip para nova "
                                  "leitura",
                                  label_, index, decoded.error());
            }
            return Desfecho::Manter;
        }
        const std::string motivo = decoded.error();
        for (parse::OpcoesPdu o :
             {parse::OpcoesPdu{!sem_smsc, false}, parse::OpcoesPdu{sem_smsc, true},
              parse::OpcoesPdu{!sem_smsc, true}}) {
            if (parse::pdu_type(hex, o.sem_smsc) == parse::TipoPdu::Submit) {
                continue;
            }
            decoded = parse::decode_pdu(hex, o);
            if (decoded) {
                break;
            }
        }
        if (!decoded) {
            auto d = queue_raw(index, hex, motivo);
            if (d == Desfecho::Apagar) {
                falhas_.erase(key);
            }
            return d;
        }
        falhas_.erase(key);
        if (const auto* m = std::get_if<parse::SmsRecebido>(&*decoded); m && m->truncado) {
            log::modem().warn("[{}] SMS na posição {} mais curto que o anunciado: vai para a fila "
                              "com o texto que havia",
                              label_, index);
        }
    }
    if (relatorios_.size() > kMemoriaRegistrados) {
        relatorios_.clear();
    }
    if (std::holds_alternative<parse::SmsEnviado>(*decoded)) {
        return Desfecho::Manter; // an outgoing message kept by the user: not ours
    }
    if (const auto* rel = std::get_if<parse::RelatorioEstado>(&*decoded)) {
        if (relatorios_.insert(upper_hex(hex)).second) {
            log::modem().info("[{}] relatório de entrega para {} (referência {}, estado {}): "
                              "apagado do chip",
                              label_, rel->destinatario.empty() ? "?" : rel->destinatario,
                              rel->referencia, rel->estado);
        }
        return Desfecho::Apagar;
    }
    const auto& msg = std::get<parse::SmsRecebido>(*decoded);
    if (msg.parte && msg.parte->total > 1) {
        // The group: the message's id without its time stamp (which only the first part has
        // for certain).
        const std::string grupo = config::sms_id_longo(origem, msg.de, *msg.parte, "");
        // Kept on disk with an empty service-centre field, so it decodes as any other part.
        const std::string salvo = sem_smsc ? "00" + std::string(hex) : std::string(hex);
        return take_part(origem, salvo, grupo, msg.parte->sequencia, msg.parte->total);
    }
    config::SmsPendente sms =
        config::build_sms(parse::MensagemLida{present(msg.de), present(msg.data), msg.texto},
                          origem, config::sms_id_tpdu(origem, msg.tpdu), now_text());
    // Logged before the file is in view: the uploader's "enviado" line always comes after it.
    auto queued = config::enqueue_sms(ctx_.entrada.fila, sms, *ctx_.entrada.despertar, [&] {
        log::modem().info("[{}] SMS de {}{}", label_, sms.de.value_or("?"),
                          sms.codigo ? " | código " + *sms.codigo : std::string());
    });
    if (!queued) {
        log::modem().warn("[{}] falha ao gravar SMS na fila, mantendo no chip: {}", label_,
                          long_form(queued.error()));
        return Desfecho::Manter;
    }
    return Desfecho::Apagar;
}

at::ResultadoAt<> Entrada::take_delivered(at::CanalAt& canal, const at::EntregaDireta& entrega,
                                          bool confirmar) {
    if (!entrega.relatorio && take_pdu(0, entrega.pdu, std::nullopt, true) == Desfecho::Manter &&
        parse::pdu_type(entrega.pdu) != parse::TipoPdu::Submit) {
        log::modem().error("[{}] SMS entregue direto (+CMT) não foi para a fila: sem "
                           "confirmação, a rede o entrega de novo",
                           label_);
        return {};
    }
    if (!confirmar) {
        return {};
    }
    auto ack = canal.send("AT+CNMA", 5s);
    if (!ack) {
        return std::unexpected(std::move(ack.error()));
    }
    return {};
}

Entrada::Desfecho Entrada::take_part(const config::OrigemSms& origem, std::string_view hex,
                                     const std::string& grupo, std::uint32_t sequencia,
                                     std::uint32_t total) {
    if (std::find(concluidos_.begin(), concluidos_.end(), grupo) != concluidos_.end()) {
        return Desfecho::Apagar; // its message is queued already
    }
    auto saved = config::list_parts(ctx_.entrada.fila, grupo);
    const bool seen = std::any_of(saved.begin(), saved.end(),
                                  [&](const auto& p) { return p.sequencia == sequencia; });
    if (!seen) {
        config::ParteGuardada parte{grupo, sequencia, origem, std::string(hex), now_text()};
        if (auto w = config::save_part(ctx_.entrada.fila, parte); !w) {
            log::modem().warn("[{}] falha ao gravar parte de SMS, mantendo no chip: {}", label_,
                              long_form(w.error()));
            return Desfecho::Manter;
        }
        saved.push_back(std::move(parte));
    }
    esperando_.try_emplace(grupo, Espera{relogio_->now(), total});
    std::set<std::uint32_t> sequences;
    for (const auto& p : saved) {
        if (p.sequencia >= 1 && p.sequencia <= total) {
            sequences.insert(p.sequencia);
        }
    }
    if (sequences.size() == total) {
        queue_group(grupo, total); // refused: the parts stay on disk, tried again later
    }
    return Desfecho::Apagar; // on disk now: safe to leave the SIM
}

bool Entrada::queue_group(const std::string& grupo, std::uint32_t total) {
    const auto parts = config::list_parts(ctx_.entrada.fila, grupo);
    std::vector<parse::ParteLida> lidas;
    std::optional<parse::SmsRecebido> primeira;
    const config::ParteGuardada* guardada = nullptr;
    for (const auto& p : parts) {
        auto d = decode_saved(p.pdu);
        auto* m = d ? std::get_if<parse::SmsRecebido>(&*d) : nullptr;
        if (m == nullptr || !m->parte) {
            continue;
        }
        if (!primeira || m->parte->sequencia < primeira->parte->sequencia) {
            primeira = *m;
            guardada = &p;
        }
        lidas.push_back(
            parse::ParteLida{m->parte->sequencia, m->alfabeto, m->texto, m->dados_ucs2});
    }
    if (!primeira) {
        config::remove_parts(ctx_.entrada.fila, grupo);
        esperando_.erase(grupo);
        return true;
    }
    const std::size_t count = lidas.size();
    const std::string texto = parse::join_parts(static_cast<std::uint8_t>(total), std::move(lidas));
    config::SmsPendente sms = config::build_sms(
        parse::MensagemLida{present(primeira->de), present(primeira->data), texto},
        guardada->origem,
        config::sms_id_longo(guardada->origem, primeira->de, *primeira->parte, primeira->data),
        guardada->recebidoEm);
    auto queued = config::enqueue_sms(ctx_.entrada.fila, sms, *ctx_.entrada.despertar, [&] {
        log::modem().info("[{}] SMS de {}{} ({} de {} partes)", label_, sms.de.value_or("?"),
                          sms.codigo ? " | código " + *sms.codigo : std::string(), count, total);
    });
    if (!queued) {
        log::modem().warn("[{}] falha ao gravar SMS na fila, partes mantidas no disco: {}", label_,
                          long_form(queued.error()));
        if (auto it = esperando_.find(grupo); it != esperando_.end()) {
            it->second.desde = relogio_->now() - kEsperaPartes + kNovaTentativa;
        }
        return false;
    }
    config::remove_parts(ctx_.entrada.fila, grupo);
    esperando_.erase(grupo);
    concluidos_.push_back(grupo);
    if (concluidos_.size() > kMemoriaConcluidos) {
        concluidos_.pop_front();
    }
    return true;
}

void Entrada::flush_expired() {
    if (esperando_.empty()) {
        return;
    }
    const auto now = relogio_->now();
    std::vector<std::pair<std::string, std::uint32_t>> due;
    for (const auto& [grupo, espera] : esperando_) {
        if (now - espera.desde >= kEsperaPartes) {
            due.emplace_back(grupo, espera.total);
        }
    }
    for (const auto& [grupo, total] : due) {
        log::modem().info("[{}] SMS longo incompleto após {} min: vai para a fila com as partes "
                          "recebidas",
                          label_, kEsperaPartes.count());
        queue_group(grupo, total);
    }
}

std::optional<at::Relogio::Instante> Entrada::next_expiry() const {
    std::optional<at::Relogio::Instante> first;
    for (const auto& [grupo, espera] : esperando_) {
        auto due = espera.desde + kEsperaPartes;
        if (!first || due < *first) {
            first = due;
        }
    }
    return first;
}

} // namespace sms::modem
