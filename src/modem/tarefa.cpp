#include "modem/tarefa.hpp"

#include "at/canal.hpp"
#include "modem/entrada.hpp"
#include "parse/respostas.hpp"
#include "parse/suporte.hpp"
#include "plataforma/falha_so.hpp"
#include "plataforma/fio.hpp"
#include "plataforma/registro.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace sms::modem {

using namespace std::chrono_literals;

namespace {

constexpr auto kPausaCurta = 10s;
constexpr auto kPausaLonga = 60s;
constexpr auto kPausaCpms = 1500ms;
constexpr int kTentativasCpms = 21;
constexpr auto kLimiteAt = 2s;
constexpr std::string_view kCnmiPadrao = "2,1,0,0,0";

// Why the port was given up: the warning's text and the record's `erro`.
struct Falha {
    std::string longa;
    std::string erro;
};

std::string long_form(const Error& e) {
    std::string out = e.message;
    for (const auto& c : e.causes) {
        out += ": ";
        out += c;
    }
    return out;
}

std::string number_or_dash(const std::optional<std::uint32_t>& v) {
    return v ? std::to_string(*v) : "-";
}

class Tarefa {
public:
    Tarefa(const ContextoPorta& ctx, std::shared_ptr<at::Relogio> relogio, std::stop_token stop)
        : ctx_(ctx), relogio_(std::move(relogio)), stop_(std::move(stop)),
          label_(slot_label(ctx.slot, ctx.porta)), entrada_(ctx_, relogio_) {
        entrada_.set_listing_limits(ctx_.limites.listagem_pausa, ctx_.limites.listagem);
    }

    void run() {
        while (!stop_.stop_requested()) {
            std::optional<Falha> falha = one_opening();
            if (!falha) {
                break; // stopped
            }
            if (!give_up(*falha)) {
                break;
            }
        }
        ctx_.estado->atualizar([](EstadoPorta& e) { e.conectada = false; });
    }

private:
    // Open, initialise, work; the failure that ended it (nullopt when stopped).
    std::optional<Falha> one_opening() {
        at::OpcoesCanal opcoes;
        opcoes.relogio = relogio_;
        opcoes.rotulo = label_;
        opcoes.stop = stop_;
        opcoes.aviso_buffer_dado = aviso_buffer_;
        auto opened = at::CanalAt::open(ctx_.porta, ctx_.baud, std::move(opcoes));
        if (!opened) {
            // "a porta COM7 está em uso por outro programa", the OS's text after it in the log.
            const Error why =
                os::explain_os_failure(opened.error(), os::Acao::AbrirPorta, ctx_.porta);
            return Falha{long_form(why), why.message};
        }
        at::CanalAt& canal = *opened;
        ctx_.estado->atualizar([](EstadoPorta& e) {
            e.numero.reset();
            e.imsi.reset();
            e.operadora.reset();
            e.erro.reset();
            e.csq.reset();
            e.creg.reset();
            e.cnmi.reset();
            e.cpms.reset();
            e.conectada = true;
            e.simPronto = false;
        });
        std::optional<Falha> falha;
        if (auto init = initialise(canal); !init) {
            falha = Falha{init.error().texto(), init.error().texto()};
        } else {
            EstadoPorta e = ctx_.estado->copia();
            log::modem().info("[{}] {} | CSQ {} | CREG {}", label_, e.numero.value_or("sem número"),
                              number_or_dash(e.csq), number_or_dash(e.creg));
            auto io = work(canal);
            if (io) {
                falha = io_failure(*io);
            }
        }
        aviso_buffer_ = canal.aviso_buffer_dado();
        if (stop_.stop_requested()) {
            return std::nullopt;
        }
        return falha; // the channel closes here, before the pause
    }

    // An I/O error of the open port: the table's sentence when the OS's code has one (the
    // chipeira unplugged), else the OS's text as it stands.
    Falha io_failure(const at::ErroAt& io) const {
        Error os_error(io.detalhe);
        os_error.codigo_so = io.codigo_so;
        const Error why = os::explain_os_failure(os_error, os::Acao::UsarPorta, ctx_.porta);
        if (why.causes.empty()) {
            return Falha{io.texto(), io.detalhe};
        }
        return Falha{long_form(why), why.message};
    }

    // Logs, records and pauses; false when stopped during the pause.
    bool give_up(const Falha& falha) {
        std::chrono::milliseconds pausa = kPausaCurta;
        if (ctx_.estado->copia().presente) {
            falhas_ = 0;
            warn(falha);
        } else {
            ++falhas_;
            if (falhas_ <= 2) {
                warn(falha);
            } else {
                pausa = kPausaLonga;
                if (falhas_ == 3) {
                    log::modem().info("[{}] nenhum módulo responde neste canal: fica oculto no "
                                      "painel (verificação a cada {}s)",
                                      label_, 60);
                }
            }
        }
        ctx_.estado->atualizar([&](EstadoPorta& e) {
            e.conectada = false;
            e.erro = falha.erro;
        });
        return relogio_->sleep_for(pausa, stop_);
    }

    void warn(const Falha& falha) {
        log::modem().warn("[{}] {} (nova tentativa em {}s)", label_, falha.longa, 10);
    }

    // AT until the module answers: a prompt one at once, one still booting up to
    // primeira_resposta late. A module with ATV0 saved answers "0".
    at::ResultadoAt<> handshake(at::CanalAt& canal) {
        const auto start = relogio_->now();
        for (int attempt = 1;; ++attempt) {
            const auto began = relogio_->now();
            auto r = canal.probe("AT", kLimiteAt);
            if (r || r.error().tipo == at::TipoErroAt::Io || stop_.stop_requested()) {
                return r;
            }
            if (attempt >= 2 && began - start >= ctx_.limites.primeira_resposta) {
                return r;
            }
        }
    }

    // Says once in the log, and in `erro` for as long as it holds, what could not be set.
    void note(std::optional<std::string>& slot, std::optional<std::string> text) {
        if (text && logged_.insert(*text).second) {
            log::modem().warn("[{}] {}", label_, *text);
        }
        slot = std::move(text);
    }

    void publish_notes() {
        std::optional<std::string> erro;
        for (const auto* n : {&nota_cpms_, &nota_cnmi_, &nota_memoria_}) {
            if (*n) {
                erro = erro ? *erro + "; " + **n : **n;
            }
        }
        ctx_.estado->atualizar([&](EstadoPorta& e) { e.erro = erro; });
    }

    // The storages the module lists ("SM" when it can), set; retried only while the SIM is busy
    // (314). A refusal is noted and reading goes on in the module's own storage.
    at::ResultadoAt<> set_storage(at::CanalAt& canal) {
        std::vector<std::string> memorias{"SM", "SM", "SM"};
        if (auto test = canal.send("AT+CPMS=?", 5s)) {
            if (auto listas = parse::parse_cpms_test(*test)) {
                if (auto chosen = parse::choose_cpms(*listas); !chosen.empty()) {
                    memorias = std::move(chosen);
                }
            }
        } else if (test.error().tipo == at::TipoErroAt::Io) {
            return std::unexpected(std::move(test.error()));
        }
        const std::string cmd = parse::cpms_command(memorias);
        for (int attempt = 1;; ++attempt) {
            auto r = canal.send(cmd, 5s);
            if (r) {
                break;
            }
            if (r.error().tipo == at::TipoErroAt::Io) {
                return std::unexpected(std::move(r.error()));
            }
            // The SIM still busy after power-up (314): waited for, and past the attempts a
            // failed initialisation as before. Anything else is a refusal.
            const bool busy =
                r.error().tipo == at::TipoErroAt::Modem && r.error().detalhe.ends_with("314");
            if (busy && attempt == kTentativasCpms) {
                return std::unexpected(std::move(r.error()));
            }
            if (!busy) {
                note(nota_cpms_, "módulo não aceitou " + cmd + " (" + r.error().texto() +
                                     "): SMS lidos da memória que o módulo usa");
                ctx_.estado->atualizar([](EstadoPorta& e) { e.cpms.reset(); });
                return {};
            }
            if (!relogio_->sleep_for(kPausaCpms, stop_)) {
                return std::unexpected(std::move(r.error()));
            }
        }
        note(nota_cpms_, std::nullopt);
        entrada_.set_storage(memorias.front(), cmd);
        ctx_.estado->atualizar([&](EstadoPorta& e) { e.cpms = cmd; });
        return {};
    }

    // New messages announced by index (+CMTI) with the values the module lists. When it lists
    // none or refuses them, every poll reads the whole storage instead.
    at::ResultadoAt<> set_notifications(at::CanalAt& canal) {
        std::optional<std::string> args{std::string(kCnmiPadrao)};
        std::optional<std::string> why;
        if (auto test = canal.send("AT+CNMI=?", 5s)) {
            if (auto listas = parse::parse_cnmi_test(*test)) {
                args = parse::choose_cnmi(*listas);
                if (!args) {
                    why = "módulo não anuncia SMS novos (" +
                          parse::find_line(*test, "+CNMI:").value_or("AT+CNMI=?") + ")";
                }
            }
        } else if (test.error().tipo == at::TipoErroAt::Io) {
            return std::unexpected(std::move(test.error()));
        }
        if (args) {
            auto r = canal.send("AT+CNMI=" + *args, 5s);
            if (r) {
                cnmi_ = parse::parse_cnmi_read({"+CNMI: " + *args});
                note(nota_cnmi_, std::nullopt);
                ctx_.estado->atualizar([&](EstadoPorta& e) { e.cnmi = args; });
                return {};
            }
            if (r.error().tipo == at::TipoErroAt::Io) {
                return std::unexpected(std::move(r.error()));
            }
            why = "módulo não aceitou AT+CNMI=" + *args + " (" + r.error().texto() + ")";
        }
        cnmi_.reset();
        ctx_.estado->atualizar([](EstadoPorta& e) { e.cnmi.reset(); });
        note(nota_cnmi_, *why + ": SMS novos lidos a cada consulta (" +
                             std::to_string(ctx_.poll_seconds) + "s)");
        return {};
    }

    // A listing that fails does not fail the initialisation: the next poll lists again.
    at::ResultadoAt<> read_everything(at::CanalAt& canal) {
        auto r = entrada_.read_all(canal);
        if (!r) {
            if (r.error().tipo == at::TipoErroAt::Io || stop_.stop_requested()) {
                return r;
            }
            log::modem().warn("[{}] {}", label_, r.error().texto());
            return {};
        }
        return check_memory(canal);
    }

    // A storage full of messages the agent does not delete receives nothing: say so.
    at::ResultadoAt<> check_memory(at::CanalAt& canal) {
        const bool sinal = canal.take_memory_full();
        std::optional<std::string> nota;
        if (entrada_.left_on_sim() > 0 || sinal) {
            auto r = canal.send("AT+CPMS?", 5s);
            if (!r) {
                return r.error().tipo == at::TipoErroAt::Io
                           ? at::ResultadoAt<>(std::unexpected(std::move(r.error())))
                           : at::ResultadoAt<>();
            }
            auto o = parse::parse_cpms_read(*r);
            if (o && o->total > 0 && o->usadas >= o->total) {
                nota = "memória do chip cheia (" + std::to_string(o->usadas) + " de " +
                       std::to_string(o->total) +
                       ") com mensagens que o agente não apaga (enviadas ou ilegíveis): SMS novos "
                       "não chegam";
            }
        }
        if (!nota && nota_memoria_) {
            logged_.erase(*nota_memoria_);
        }
        note(nota_memoria_, nota);
        publish_notes();
        return {};
    }

    at::ResultadoAt<> initialise(at::CanalAt& canal) {
        (void)canal.take_restart(); // start-up lines before this are what brought us here
        if (auto at = handshake(canal); !at) {
            return at;
        }
        ctx_.estado->atualizar([](EstadoPorta& e) { e.presente = true; });
        // Verbose results from here on, whatever the module has saved.
        (void)canal.send("ATV1", at::Envio{5s, std::nullopt, true});
        if (auto r = canal.send("ATE0", 5s); !r) {
            return std::unexpected(std::move(r.error()));
        }
        (void)canal.send("AT+CMEE=1", 5s);
        auto cpin = canal.send("AT+CPIN?", 5s);
        // Some modules answer "+CPIN: READY" and never send the OK: ready all the same.
        bool pronto = cpin ? parse::parse_cpin_ready(*cpin)
                           : cpin.error().tipo == at::TipoErroAt::Timeout &&
                                 parse::parse_cpin_ready(canal.partial_lines());
        ctx_.estado->atualizar([&](EstadoPorta& e) { e.simPronto = pronto; });
        if (!pronto) {
            ctx_.estado->atualizar([](EstadoPorta& e) { e.erro = "SIM ausente ou bloqueado"; });
            return {};
        }
        // PDU mode: no message text can end a reply early, and every alphabet arrives intact.
        for (const char* cmd : {"AT+CMGF=0", "AT+CSCS=\"GSM\""}) {
            if (auto r = canal.send(cmd, 5s); !r) {
                return std::unexpected(std::move(r.error()));
            }
        }
        if (auto r = set_storage(canal); !r) {
            return r;
        }
        if (auto r = set_notifications(canal); !r) {
            return r;
        }
        // Service 1: a +CMT delivery waits for AT+CNMA, else the network sends it again.
        auto csms = canal.send("AT+CSMS?", 5s);
        cnma_ = csms && parse::parse_csms_service(*csms) == 1u;
        auto cimi = canal.send("AT+CIMI", 5s);
        auto cnum = canal.send("AT+CNUM", 5s);
        std::optional<std::string> imsi = cimi ? parse::parse_cimi(*cimi) : std::nullopt;
        std::optional<std::string> numero = cnum ? parse::parse_cnum(*cnum) : std::nullopt;
        ctx_.estado->atualizar([&](EstadoPorta& e) {
            e.imsi = imsi;
            e.numero = numero;
        });
        publish_notes();
        if (auto r = status_poll(canal); !r) {
            return r;
        }
        return read_everything(canal);
    }

    // A module that restarted by itself is back to its defaults: no +CMTI (CNMI 0), and often
    // text mode. The accepted CNMI shows it; without one, the message format does.
    bool settings_lost(at::CanalAt& canal) {
        if (cnmi_) {
            auto now = canal.send("AT+CNMI?", 5s);
            if (!now) {
                return false; // a time-out or an error says nothing about the settings
            }
            auto v = parse::parse_cnmi_read(*now);
            return v && v->size() >= 2 && ((*v)[0] != (*cnmi_)[0] || (*v)[1] != (*cnmi_)[1]);
        }
        return mode_lost(canal);
    }

    bool mode_lost(at::CanalAt& canal) {
        auto cmgf = canal.send("AT+CMGF?", 5s);
        if (!cmgf) {
            return false; // a time-out or an error says nothing about the mode
        }
        auto mode = parse::find_line(*cmgf, "+CMGF:");
        return mode && parse::parse_u32(*mode) != 0u;
    }

    at::ResultadoAt<> restart_noticed(at::CanalAt& canal) {
        log::modem().info("[{}] módulo reiniciado, reinicializando", label_);
        ctx_.estado->atualizar([](EstadoPorta& st) { st.simPronto = false; });
        return initialise(canal);
    }

    at::ResultadoAt<> status_poll(at::CanalAt& canal) {
        auto csq = canal.send("AT+CSQ", 5s);
        if (!csq) {
            return std::unexpected(std::move(csq.error()));
        }
        auto creg = canal.send("AT+CREG?", 5s);
        if (!creg) {
            return std::unexpected(std::move(creg.error()));
        }
        auto cops = canal.send("AT+COPS?", 5s);
        if (!cops) {
            return std::unexpected(std::move(cops.error()));
        }
        auto v_csq = parse::parse_csq(*csq);
        auto v_creg = parse::parse_creg(*creg);
        auto v_cops = parse::parse_cops(*cops);
        ctx_.estado->atualizar([&](EstadoPorta& e) {
            e.csq = v_csq;
            e.creg = v_creg;
            e.operadora = v_cops;
        });
        return {};
    }

    // Timeouts and error results are logged and the work goes on; an I/O error ends it.
    std::optional<at::ErroAt> keep_going(at::ResultadoAt<> r) {
        if (r) {
            return std::nullopt;
        }
        if (r.error().tipo == at::TipoErroAt::Io) {
            return std::move(r.error());
        }
        if (stop_.stop_requested()) {
            return std::nullopt; // a send cut short by the stop, not the module's fault
        }
        log::modem().warn("[{}] {}", label_, r.error().texto());
        return std::nullopt;
    }

    at::ResultadoAt<> poll_time(at::CanalAt& canal) {
        EstadoPorta e = ctx_.estado->copia();
        if (!e.simPronto) {
            return initialise(canal); // picks up an inserted SIM
        }
        auto cimi = canal.send("AT+CIMI", 5s);
        if (!cimi && cimi.error().tipo == at::TipoErroAt::Io) {
            return std::unexpected(std::move(cimi.error())); // the port is gone, not the SIM
        }
        std::optional<std::string> imsi = cimi ? parse::parse_cimi(*cimi) : std::nullopt;
        if (imsi && e.imsi && *imsi == *e.imsi) {
            if (auto r = status_poll(canal); !r) {
                return r;
            }
            if (canal.take_restart() || settings_lost(canal)) {
                return restart_noticed(canal);
            }
            return read_everything(canal);
        }
        log::modem().info("[{}] chip trocado ou removido, reinicializando", label_);
        ctx_.estado->atualizar([](EstadoPorta& st) { st.simPronto = false; });
        return initialise(canal);
    }

    // The I/O error that ended the work, or nullopt when stopped.
    std::optional<at::ErroAt> work(at::CanalAt& canal) {
        const auto interval = std::chrono::seconds(ctx_.poll_seconds);
        auto deadline = relogio_->now() + interval;
        for (;;) {
            // Asleep until the module sends a line or the poll is due: a +CMTI is acted on as
            // soon as it is complete, and a quiet port does not wake in between.
            // A waiting long SMS that falls due wakes it too.
            auto until = deadline;
            if (auto due = entrada_.next_expiry(); due && *due < until) {
                until = *due;
            }
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - relogio_->now());
            if (left > 0ms) {
                std::optional<at::ErroAt> io;
                relogio_->wait_event(left, [&](std::chrono::milliseconds real) {
                    auto w = canal.wait_for_line(real);
                    if (!w) {
                        io = std::move(w.error());
                        return true;
                    }
                    return *w;
                });
                if (io) {
                    return io;
                }
            }
            if (stop_.stop_requested()) {
                return std::nullopt;
            }
            if (auto d = canal.drain(); !d) {
                return std::move(d.error());
            }
            if (canal.take_restart()) {
                if (auto io = keep_going(restart_noticed(canal))) {
                    return io;
                }
                deadline = relogio_->now() + interval;
            }
            for (const auto& entrega : canal.take_deliveries()) {
                if (auto io = keep_going(entrada_.take_delivered(canal, entrega, cnma_))) {
                    return io;
                }
            }
            std::vector<at::AvisoSms> avisos = canal.take_notifications();
            auto key = [](const at::AvisoSms& a) { return std::tie(a.memoria, a.indice); };
            std::sort(avisos.begin(), avisos.end(),
                      [&](const auto& a, const auto& b) { return key(a) < key(b); });
            avisos.erase(std::unique(avisos.begin(), avisos.end()), avisos.end());
            for (const auto& aviso : avisos) {
                auto r = entrada_.read_one(canal, aviso);
                if (!r) {
                    // The rest of the batch waits for the next full read.
                    if (auto io = keep_going(std::move(r))) {
                        return io;
                    }
                    break;
                }
            }
            if (stop_.stop_requested()) {
                return std::nullopt;
            }
            entrada_.flush_expired();
            if (relogio_->now() < deadline) {
                continue;
            }
            if (auto io = keep_going(poll_time(canal))) {
                return io;
            }
            if (stop_.stop_requested()) {
                return std::nullopt;
            }
            deadline = relogio_->now() + interval;
        }
    }

    const ContextoPorta& ctx_;
    std::shared_ptr<at::Relogio> relogio_;
    std::stop_token stop_;
    const std::string label_;
    int falhas_ = 0; // consecutive failures while no module has ever answered
    bool aviso_buffer_ = false;
    bool cnma_ = false;                  // +CMT must be acknowledged (AT+CSMS service 1)
    std::optional<parse::Valores> cnmi_; // what AT+CNMI= the module accepted
    // What could not be set or is wrong with the storage; each text logged once.
    std::optional<std::string> nota_cpms_, nota_cnmi_, nota_memoria_;
    std::set<std::string> logged_;
    Entrada entrada_;
};

} // namespace

void run_port_task(const ContextoPorta& ctx, std::shared_ptr<at::Relogio> relogio,
                   std::stop_token stop) {
    Tarefa(ctx, relogio ? std::move(relogio) : at::relogio_real(), std::move(stop)).run();
}

Result<std::jthread> start_port_task(ContextoPorta ctx, std::shared_ptr<at::Relogio> relogio) {
    try {
        return std::jthread(
            [ctx = std::move(ctx), relogio = std::move(relogio)](std::stop_token stop) {
                os::set_thread_name("modem-" + ctx.porta);
                run_port_task(ctx, relogio, std::move(stop));
            });
    } catch (const std::system_error& e) {
        return fail(Error("thread do modem", {e.what()}));
    }
}

} // namespace sms::modem
