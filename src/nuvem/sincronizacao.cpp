#include "nuvem/sincronizacao.hpp"

#include "config/fila.hpp"
#include "config/fila_morta.hpp"
#include "config/pasta_dados.hpp"
#include "config/rotulos.hpp"
#include "nuvem/erro_google.hpp"
#include "parse/json_estrito.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/registro.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

namespace sms::nuvem {

namespace {

// RFC 3339 texts of one format compare as their instants.
void keep_newest(std::optional<std::string>& newest, const std::string& candidate) {
    if (!candidate.empty() && (!newest || candidate > *newest)) {
        newest = candidate;
    }
}

// Runs every job, all at once; a single job runs on the calling thread.
void run_concurrently(std::vector<std::function<void()>>& jobs) {
    if (jobs.empty()) {
        return;
    }
    std::vector<std::jthread> others;
    others.reserve(jobs.size() - 1);
    for (size_t i = 1; i < jobs.size(); ++i) {
        others.emplace_back(jobs[i]);
    }
    jobs.front()();
} // the jthreads join here

std::vector<std::string> port_names(const ChipeiraVista& c) {
    std::vector<std::string> names;
    names.reserve(c.portas.size());
    for (const auto& p : c.portas) {
        names.push_back(p.porta);
    }
    return names;
}

} // namespace

TarefaSincronizacao::TarefaSincronizacao(OpcoesSincronizacao opcoes) : opcoes_(std::move(opcoes)) {}

TarefaSincronizacao::Listagem TarefaSincronizacao::credential_listing() const {
    Listagem out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(config::credentials_dir(), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().u8string();
        if (!std::u8string_view(name).ends_with(u8".bin")) {
            continue;
        }
        std::error_code tec;
        auto when = it->last_write_time(tec);
        out.emplace_back(std::string(name.begin(), name.end()), when);
    }
    std::ranges::sort(out);
    return out;
}

void TarefaSincronizacao::refresh_credentials() {
    auto listing = credential_listing();
    // An unreadable file (antivirus lock, sharing violation) is read again next cycle even
    // though the listing did not change.
    if (listagem_ && *listagem_ == listing && ilegiveis_.empty()) {
        return;
    }
    std::vector<config::Credencial> creds;
    std::map<std::string, std::string> ilegiveis;
    for (const auto& [name, when] : listing) {
        const std::string chave = name.substr(0, name.size() - 4); // without ".bin"
        auto c = config::load_credential(chave);
        if (c) {
            creds.push_back(std::move(*c));
            continue;
        }
        std::string why = c.error().message;
        for (const auto& cause : c.error().causes) {
            why += ": " + cause;
        }
        if (auto old = ilegiveis_.find(chave); old == ilegiveis_.end() || old->second != why) {
            log::nuvem().warn("credencial de {} ilegível (nova tentativa no próximo ciclo): {}",
                              chave, why);
        }
        ilegiveis.emplace(chave, std::move(why));
    }
    std::erase_if(vinculadas_, [&](const auto& entry) {
        if (ilegiveis.contains(entry.first)) {
            return false; // its file is still there: keep what was read before
        }
        const auto current = entry.second.conexao->credential();
        return std::ranges::none_of(creds, [&](const config::Credencial& c) {
            return c.chave == current.chave && c.chipeiraId == current.chipeiraId;
        });
    });
    for (const auto& c : creds) {
        ilegiveis.erase(c.chave);
        if (vinculadas_.contains(c.chave)) {
            continue;
        }
        log::nuvem().info("chipeira vinculada ({}): conectando ao painel", c.chipeiraId);
        auto conn = opcoes_.abrir_conexao(c);
        if (!conn) {
            log::nuvem().error("{}: {}", c.chipeiraId, conn.error().message);
            ilegiveis.emplace(c.chave, conn.error().message);
            continue;
        }
        Vinculada v;
        v.conexao = std::move(*conn);
        v.fichas = opcoes_.rajada_status;
        vinculadas_.emplace(c.chave, std::move(v));
    }
    ilegiveis_ = std::move(ilegiveis);
    listagem_ = std::move(listing);
}

bool TarefaSincronizacao::may_send(const Vinculada& v) const {
    return !v.desvinculada && (!v.tentar_em || *v.tentar_em <= opcoes_.relogio());
}

TarefaSincronizacao::Desfecho TarefaSincronizacao::report(Vinculada& v, const std::string& rotulo,
                                                          const CloudResult<>& r) {
    if (r) {
        if (v.ultimo_erro) {
            log::nuvem().info("{}: conexão com o painel restabelecida", rotulo);
        }
        v.ultimo_erro.reset();
        v.ultimo_sucesso = opcoes_.relogio();
        v.tentar_em.reset();
        return Desfecho::Segue;
    }
    if (r.error().kind == CloudError::Kind::Other) {
        const auto text = r.error().text();
        if (v.ultimo_erro != text) {
            log::nuvem().warn("{}: painel: {}", rotulo, text);
            v.ultimo_erro = text;
        }
        v.tentar_em = opcoes_.relogio() + opcoes_.espera_falha;
        return Desfecho::Para;
    }
    v.desvinculada = true;
    return Desfecho::Para;
}

std::string TarefaSincronizacao::label_of(const std::string& chave,
                                          const std::vector<ChipeiraVista>& lista) const {
    for (const auto& c : lista) {
        if (c.chave == chave) {
            auto names = port_names(c);
            return config::chipeira_label(chave, names);
        }
    }
    return chave;
}

void TarefaSincronizacao::publish(Vinculada& v, const ChipeiraVista& c, std::uint64_t fila) {
    const Json portas = portas_value(c.portas);
    std::string key = status_key(portas);
    const auto now = opcoes_.relogio();
    if (v.enchido_em) {
        const double recarga = static_cast<double>(opcoes_.recarga_status.count());
        const auto passed = std::chrono::duration<double, std::milli>(now - *v.enchido_em);
        v.fichas = std::min<double>(opcoes_.rajada_status,
                                    v.fichas + (recarga > 0 ? passed.count() / recarga : 1e9));
    }
    v.enchido_em = now;
    const bool due = !v.ultima_publicacao || now - v.ultima_publicacao->second >= opcoes_.heartbeat;
    if (!due) {
        // A module whose values flap must not spend the panel's daily write quota: past the
        // burst, its changes wait for the heartbeat.
        if (v.ultima_publicacao->first == key || v.fichas < 1) {
            return;
        }
    }
    const auto fila_enviada = static_cast<std::int64_t>(
        std::min<std::uint64_t>(fila, std::numeric_limits<std::int64_t>::max()));
    auto request =
        status_update_request(v.conexao->credential(), portas, opcoes_.agora(), fila_enviada);
    auto r = send_authorized(*v.conexao, std::move(request), false);
    auto names = port_names(c);
    if (report(v, config::chipeira_label(c.chave, names), r) == Desfecho::Segue) {
        if (!due) {
            v.fichas -= 1;
        }
        v.ultima_publicacao = std::make_pair(std::move(key), opcoes_.relogio());
    }
}

void TarefaSincronizacao::stored(Vinculada& v, const config::EntradaFila& entry) {
    // A failed removal only means the panel answers ALREADY_EXISTS next time.
    config::remove_from_queue(entry.path);
    v.recusas.erase(entry.sms.id);
    keep_newest(v.ultimo_sms, entry.sms.recebidoEm);
    log::nuvem().info("SMS da Porta{} enviado ao painel", entry.sms.slot);
}

void TarefaSincronizacao::refused(Vinculada& v, const config::EntradaFila& entry,
                                  const std::string& why) {
    const auto now = opcoes_.relogio();
    auto [it, fresh] = v.recusas.try_emplace(entry.sms.id, Recusa{now, now, why});
    it->second.texto = why;
    it->second.tentar_em = now + opcoes_.espera_falha;
    if (v.recusas_logadas.insert(why).second) {
        log::nuvem().warn("SMS: painel recusou o SMS da Porta{}: {}", entry.sms.slot, why);
    }
    if (fresh || now - it->second.desde < opcoes_.prazo_recusa) {
        return;
    }
    if (auto moved = config::move_to_dead_letter(entry.path, why); !moved) {
        log::nuvem().error("não consegui tirar da fila o SMS recusado ({}): {}",
                           os::path_to_utf8(entry.path.filename()), moved.error().message);
        return;
    }
    log::nuvem().warn("SMS da Porta{} recusado pelo painel por mais de 1 hora: guardado em "
                      "fila/recusadas ({})",
                      entry.sms.slot, os::path_to_utf8(entry.path.filename()));
    v.recusas.erase(it);
}

TarefaSincronizacao::Destino TarefaSincronizacao::check_stored(Vinculada& v,
                                                               const config::EntradaFila& entry,
                                                               CloudError& falha) {
    auto got =
        send_authorized_raw(*v.conexao, sms_get_request(v.conexao->credential(), entry.sms.id));
    if (!got) {
        falha = got.error();
        return Destino::Falhou;
    }
    if (got->status >= 200 && got->status <= 299) {
        return Destino::Guardado; // stored by an earlier attempt whose answer was lost
    }
    if (got->status == 404) {
        return Destino::Recusado;
    }
    // Not even readable: nothing here tells this SMS from the others.
    falha = firestore_failure(*v.conexao, *got);
    return Destino::Falhou;
}

void TarefaSincronizacao::check_stored(Vinculada& v,
                                       const std::vector<const config::EntradaFila*>& lote,
                                       const std::vector<std::size_t>& quais,
                                       std::vector<Destino>& destinos,
                                       std::optional<CloudError>& falha) {
    const auto cred = v.conexao->credential();
    std::vector<std::string> ids;
    for (auto k : quais) {
        ids.push_back(lote[k]->sms.id);
    }
    auto got = send_authorized_raw(*v.conexao, sms_batch_get_request(cred, ids));
    if (!got) {
        if (!falha) {
            falha = got.error();
        }
        return;
    }
    std::optional<LidosEmLote> lidos;
    const bool ok = got->status >= 200 && got->status <= 299;
    if (ok) {
        auto body = parse::parse_json_strict(got->body);
        lidos = body ? batch_get_results(*body) : std::nullopt;
    }
    if (!lidos) {
        // Not even readable: nothing here tells these SMS from the others.
        if (!falha) {
            falha = ok ? CloudError::other("resposta inesperada do Firestore ao ler SMS")
                       : firestore_failure(*v.conexao, *got);
        }
        return;
    }
    for (auto k : quais) {
        const auto name = sms_document_name(cred, lote[k]->sms.id);
        if (std::ranges::find(lidos->encontrados, name) != lidos->encontrados.end()) {
            destinos[k] = Destino::Guardado;
        } else if (std::ranges::find(lidos->ausentes, name) != lidos->ausentes.end()) {
            destinos[k] = Destino::Recusado;
        } else if (!falha) {
            falha = CloudError::other("resposta incompleta do Firestore ao ler SMS");
        }
    }
}

TarefaSincronizacao::Destino
TarefaSincronizacao::upload_one(Vinculada& v, const config::EntradaFila& entry, CloudError& falha) {
    auto r = send_authorized_raw(
        *v.conexao, sms_create_request(v.conexao->credential(), entry.sms, opcoes_.agora()));
    if (!r) {
        falha = r.error();
        return Destino::Falhou;
    }
    if (r->status >= 200 && r->status <= 299) {
        return Destino::Guardado;
    }
    falha = firestore_failure(*v.conexao, *r);
    if (r->status == 409 && falha.motivo == "ALREADY_EXISTS") {
        return Destino::Guardado;
    }
    if (r->status == 403) {
        // Rules that allow creating but not updating refuse a retry over the stored document.
        CloudError leitura;
        auto d = check_stored(v, entry, leitura);
        if (d == Destino::Falhou) {
            falha = leitura;
        }
        return d;
    }
    return r->status == 400 ? Destino::Recusado : Destino::Falhou;
}

bool TarefaSincronizacao::upload_batch(Vinculada& v,
                                       const std::vector<const config::EntradaFila*>& lote,
                                       std::stop_token stop, Monotonico fim) {
    std::vector<const config::SmsPendente*> sms;
    sms.reserve(lote.size());
    for (const auto* e : lote) {
        sms.push_back(&e->sms);
    }
    auto r = send_authorized_raw(
        *v.conexao, sms_batch_create_request(v.conexao->credential(), sms, opcoes_.agora()));
    if (!r) {
        return report(v, "SMS", std::unexpected(r.error())) == Desfecho::Segue;
    }
    std::vector<Destino> destinos(lote.size(), Destino::Falhou);
    std::vector<std::string> motivos(lote.size());
    std::optional<CloudError> falha;
    std::size_t feitos = lote.size();
    std::vector<std::size_t> conferir;
    if (r->status >= 200 && r->status <= 299) {
        auto body = parse::parse_json_strict(r->body);
        auto statuses = body ? batch_write_statuses(*body, lote.size()) : std::nullopt;
        if (!statuses) {
            return report(v, "SMS",
                          std::unexpected(CloudError::other(
                              "resposta inesperada do Firestore ao gravar SMS em lote"))) ==
                   Desfecho::Segue;
        }
        for (std::size_t k = 0; k < lote.size(); ++k) {
            const auto& st = (*statuses)[k];
            const std::string text =
                "Firestore " + rpc_code_name(st.code) + ": " +
                body_excerpt(without_secrets(st.message, v.conexao->credential()));
            motivos[k] = text;
            if (st.code == kRpcOk || st.code == kRpcAlreadyExists) {
                destinos[k] = Destino::Guardado;
            } else if (st.code == kRpcPermissionDenied || st.code == kRpcFailedPrecondition) {
                conferir.push_back(k); // stored by an attempt whose answer was lost?
            } else if (st.code == kRpcInvalidArgument) {
                destinos[k] = Destino::Recusado;
            } else if (!falha) {
                falha = CloudError::other(text);
            }
        }
        if (!conferir.empty()) {
            check_stored(v, lote, conferir, destinos, falha);
        }
    } else if (r->status == 400) {
        // The request as a whole was refused (one write the service cannot take): one by one,
        // so that only that SMS waits.
        feitos = 0;
        for (std::size_t k = 0; k < lote.size(); ++k) {
            if (stop.stop_requested() || opcoes_.relogio() >= fim) {
                break;
            }
            CloudError f;
            destinos[k] = upload_one(v, *lote[k], f);
            motivos[k] = f.text();
            ++feitos;
            if (destinos[k] == Destino::Falhou) {
                falha = f;
                break;
            }
        }
    } else {
        return report(v, "SMS", std::unexpected(firestore_failure(*v.conexao, *r))) ==
               Desfecho::Segue;
    }

    for (std::size_t k = 0; k < feitos; ++k) {
        if (destinos[k] == Destino::Guardado) {
            stored(v, *lote[k]);
        } else if (destinos[k] == Destino::Recusado) {
            refused(v, *lote[k], motivos[k]);
        }
    }
    // A passing failure of some writes (ABORTED...) pauses the chipeira like a failed request;
    // what was stored meanwhile is out of the queue already.
    if (falha) {
        (void)report(v, "SMS", std::unexpected(*falha));
        return false;
    }
    (void)report(v, "SMS", {});
    return feitos == lote.size();
}

void TarefaSincronizacao::upload(Vinculada& v, const std::vector<const config::EntradaFila*>& sms,
                                 std::stop_token stop) {
    const auto inicio = opcoes_.relogio();
    const auto fim = inicio + opcoes_.orcamento_envio;
    std::size_t i = 0;
    while (i < sms.size()) {
        if (stop.stop_requested() || opcoes_.relogio() >= fim) {
            return; // the rest waits for the next cycle
        }
        std::vector<const config::EntradaFila*> lote;
        const auto now = opcoes_.relogio();
        for (; i < sms.size() && lote.size() < kMaxBatchWrites; ++i) {
            auto r = v.recusas.find(sms[i]->sms.id);
            if (r != v.recusas.end() && r->second.tentar_em > now) {
                continue; // a refused SMS is tried again at the 10 s rule, the others go on
            }
            lote.push_back(sms[i]);
        }
        if (lote.empty()) {
            return;
        }
        if (!upload_batch(v, lote, stop, fim)) {
            return; // this batch's unsent SMS and all later ones stay queued
        }
    }
}

void TarefaSincronizacao::write_state(const std::vector<ChipeiraVista>& lista,
                                      const std::vector<config::EntradaFila>& fila) {
    config::EstadoAgente estado;
    estado.atualizadoEm = opcoes_.agora();
    estado.filaPendente = fila.size();
    std::map<std::string, std::optional<std::string>> ultimo; // by chipeira key
    for (const auto& e : fila) {
        keep_newest(ultimo[e.sms.chipeira], e.sms.recebidoEm);
    }
    estado.filaRecusada = config::count_dead_letters(config::queue_dir());
    for (const auto& c : lista) {
        config::ChipeiraEstado ce;
        ce.chave = c.chave;
        ce.detectada = c.detectada;
        ce.nuvem = status_nuvem(c.chave);
        if (auto it = vinculadas_.find(c.chave); it != vinculadas_.end()) {
            auto cred = it->second.conexao->credential();
            ce.vinculo = config::VinculoEstado{cred.chipeiraId, cred.vinculadaEm};
            if (it->second.ultimo_sms) {
                keep_newest(ultimo[c.chave], *it->second.ultimo_sms);
            }
        }
        if (auto u = ultimo.find(c.chave); u != ultimo.end()) {
            ce.ultimoSmsEm = u->second;
        }
        for (const auto& p : c.portas) {
            config::PortaEstado pe;
            pe.slot = p.slot;
            pe.porta = p.porta;
            pe.presente = p.presente;
            pe.conectada = p.conectada;
            pe.simPronto = p.simPronto;
            pe.csq = p.csq;
            pe.creg = p.creg;
            pe.erro = p.erro;
            pe.numero = p.numero;
            ce.portas.push_back(std::move(pe));
        }
        estado.chipeiras.push_back(std::move(ce));
    }
    opcoes_.gravar_estado(estado);
}

std::string TarefaSincronizacao::status_nuvem(const std::string& chave) const {
    auto it = vinculadas_.find(chave);
    if (it == vinculadas_.end()) {
        if (auto bad = ilegiveis_.find(chave); bad != ilegiveis_.end()) {
            return "credencial ilegível: " + bad->second;
        }
        return config::cloud_status_text(false, std::nullopt, false);
    }
    const auto& v = it->second;
    auto erro = v.ultimo_erro;
    if (!erro && !v.recusas.empty()) {
        erro = "SMS recusado pelo painel: " + v.recusas.begin()->second.texto;
    }
    return config::cloud_status_text(true, erro, v.ultimo_sucesso.has_value());
}

void TarefaSincronizacao::ciclo(std::stop_token stop) {
    refresh_credentials();

    const auto lista = opcoes_.chipeiras();
    std::map<std::string, const ChipeiraVista*> por_chave;
    for (const auto& c : lista) {
        por_chave.emplace(c.chave, &c);
    }

    const auto fila_inicial = config::list_queue().size();
    if (!stop.stop_requested()) {
        std::vector<std::function<void()>> jobs;
        for (auto& [chave, v] : vinculadas_) {
            auto it = por_chave.find(chave);
            if (it == por_chave.end() || !may_send(v)) {
                continue;
            }
            jobs.emplace_back(
                [this, &v = v, c = it->second, fila_inicial] { publish(v, *c, fila_inicial); });
        }
        run_concurrently(jobs);
    }

    const auto fila = config::list_queue();
    if (!stop.stop_requested()) {
        std::map<std::string, std::vector<const config::EntradaFila*>> por_chipeira;
        for (const auto& entry : fila) {
            const auto& chave = entry.sms.chipeira;
            if (!vinculadas_.contains(chave) && !ilegiveis_.contains(chave)) {
                // Nobody in the panel can receive it.
                log::nuvem().info("SMS da Porta{} descartado: chipeira \"{}\" não vinculada",
                                  entry.sms.slot, chave);
                config::remove_from_queue(entry.path);
                continue;
            }
            por_chipeira[chave].push_back(&entry);
        }
        std::vector<std::function<void()>> jobs;
        for (auto& [chave, sms] : por_chipeira) {
            auto it = vinculadas_.find(chave);
            if (it == vinculadas_.end()) {
                continue; // credential unreadable for now: its SMS wait
            }
            auto& v = it->second;
            // Refusals of SMS no longer queued are forgotten.
            std::erase_if(v.recusas, [&](const auto& r) {
                return std::ranges::none_of(sms,
                                            [&](const auto* e) { return e->sms.id == r.first; });
            });
            if (v.recusas.empty()) {
                v.recusas_logadas.clear(); // a later refusal is news again
            }
            if (!may_send(v) || !v.ultimo_sucesso) {
                continue;
            }
            jobs.emplace_back([this, &v, &sms = sms, stop] { upload(v, sms, stop); });
        }
        run_concurrently(jobs);
    }

    for (auto it = vinculadas_.begin(); it != vinculadas_.end();) {
        if (!it->second.desvinculada) {
            ++it;
            continue;
        }
        log::nuvem().info("{} desvinculada no painel: aguardando um código novo",
                          label_of(it->first, lista));
        config::delete_credential(it->first);
        it = vinculadas_.erase(it);
        listagem_.reset();
    }

    // An unreadable credential is still a linked chipeira.
    set_awake(!vinculadas_.empty() || !ilegiveis_.empty());
    write_state(lista, config::list_queue());
}

void TarefaSincronizacao::set_awake(bool on, bool ending) {
    if (!opcoes_.manter_acordado || on == acordado_) {
        return;
    }
    if (auto r = opcoes_.manter_acordado(on); !r) {
        // Tried again at the next cycle.
        log::nuvem().warn("não foi possível {} o PC acordado: {}", on ? "manter" : "liberar",
                          r.error().causes.empty()
                              ? r.error().message
                              : r.error().message + ": " + r.error().causes.front());
        return;
    }
    acordado_ = on;
    if (!ending) { // the run's end says nothing about the links
        log::nuvem().info(on ? "PC mantido acordado enquanto houver chipeira vinculada"
                             : "nenhuma chipeira vinculada: o PC pode voltar a dormir");
    }
}

void TarefaSincronizacao::executar(std::stop_token stop) {
    config::Notificacao sem_aviso;
    config::Notificacao& despertar = opcoes_.despertar ? *opcoes_.despertar : sem_aviso;
    while (!stop.stop_requested()) {
        try {
            ciclo(stop);
        } catch (const std::exception& e) {
            // A cycle must never end the task; the next one starts from the files again.
            log::nuvem().error("falha no ciclo de sincronização: {}", e.what());
        }
        despertar.wait_for(opcoes_.espera_ciclo, stop);
    }
    set_awake(false, /*ending=*/true);
}

} // namespace sms::nuvem
