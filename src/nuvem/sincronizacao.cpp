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
#include <random>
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

TarefaSincronizacao::TarefaSincronizacao(OpcoesSincronizacao opcoes) : opcoes_(std::move(opcoes)) {
    sorteio_ = opcoes_.sorteio;
    if (!sorteio_) {
        auto gerador = std::make_shared<std::mt19937_64>(std::random_device{}());
        sorteio_ = [gerador] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gerador); };
    }
}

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
        v.conexao->set_clock(opcoes_.relogio);
        v.conexao->set_token_expired_grace(opcoes_.prazo_token_expirado);
        v.fichas = opcoes_.rajada_status;
        vinculadas_.emplace(c.chave, std::move(v));
    }
    ilegiveis_ = std::move(ilegiveis);
    listagem_ = std::move(listing);
}

bool TarefaSincronizacao::may_send(const Vinculada& v, const Caminho& c) const {
    return !v.desvinculada && (!c.tentar_em || *c.tentar_em <= opcoes_.relogio());
}

std::chrono::milliseconds
TarefaSincronizacao::retry_wait(int falhas, std::optional<std::chrono::seconds> pedido) {
    using std::chrono::milliseconds;
    const auto base = std::max(opcoes_.espera_falha, milliseconds(0));
    const auto teto_max = std::max(opcoes_.espera_maxima, base);
    auto teto = base;
    for (int i = 1; i < falhas && teto < teto_max; ++i) {
        teto *= 2;
    }
    teto = std::min(teto, teto_max);
    const double u = std::clamp(sorteio_(), 0.0, 1.0);
    auto wait = milliseconds(static_cast<milliseconds::rep>(static_cast<double>(teto.count()) * u));
    if (pedido) {
        const auto asked = std::min<milliseconds>(*pedido, opcoes_.espera_retry_after_maxima);
        wait = std::max(wait, asked);
    }
    return wait;
}

TarefaSincronizacao::Desfecho TarefaSincronizacao::report(Vinculada& v, Caminho& c,
                                                          const std::string& rotulo,
                                                          const CloudResult<>& r) {
    Caminho& outro = &c == &v.status ? v.envio : v.status;
    if (r) {
        if (c.ultimo_erro && c.logado) {
            log::nuvem().info("{}: conexão com o painel restabelecida", rotulo);
        }
        c = Caminho{};
        v.ultimo_sucesso = opcoes_.relogio();
        // The service answers again: the other path's wait after a network failure ends now
        // (a refusal of its own keeps its backoff).
        if (outro.sem_resposta && outro.tentar_em) {
            outro.tentar_em = opcoes_.relogio();
        }
        return Desfecho::Segue;
    }
    if (r.error().kind == CloudError::Kind::Other) {
        const auto text = v.conexao->masked(r.error().text());
        if (c.ultimo_erro != text) {
            c.ultimo_erro = text;
            c.logado = false;
        }
        // Both paths failing the same way (the network) log it once; should the other recover
        // while this one still fails, it is logged then.
        if (!c.logado && outro.ultimo_erro != text) {
            log::nuvem().warn("{}: painel: {}", rotulo, text);
            c.logado = true;
        }
        c.falhas = std::min(c.falhas + 1, 64);
        c.sem_resposta = r.error().http == 0;
        c.tentar_em = opcoes_.relogio() + retry_wait(c.falhas, r.error().retry_after);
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

namespace {

bool ok_status(int status) {
    return status >= 200 && status <= 299;
}

// Statuses after which asking again soon may work: the whole path waits, not one SMS.
bool passing_status(int status) {
    return status == 401 || status == 408 || status == 429 || status >= 500;
}

// A 404 on the status update proves nothing alone (a proxy's HTML page, a missing database,
// a wrong project): the chipeira is gone only when reading its document gets Firestore's own
// NOT_FOUND for that very document.
CloudResult<> confirm_gone(CloudConnection& conn, const HttpResponse& patch) {
    const auto cred = conn.credential();
    auto got = send_authorized_raw(conn, chipeira_get_request(cred));
    if (!got) {
        return std::unexpected(got.error());
    }
    if (got->status == 404) {
        const auto google = parse_google_error(got->body);
        // Named whole: "…/chipeiras/ID" not followed by more of a path or an id.
        const auto name = chipeira_document_name(cred);
        const auto at = google ? google->message.find(name) : std::string::npos;
        const auto after = at + name.size();
        const bool whole =
            at != std::string::npos &&
            (after == google->message.size() ||
             std::string_view("\"' .,:;)").find(google->message[after]) != std::string_view::npos);
        if (google && google->status == "NOT_FOUND" && whole) {
            return std::unexpected(CloudError::document_gone());
        }
    }
    if (ok_status(got->status)) {
        auto e = firestore_failure(conn, patch);
        e.detail += " (o documento da chipeira existe)";
        return std::unexpected(std::move(e));
    }
    return std::unexpected(firestore_failure(conn, *got));
}

CloudResult<> send_status(CloudConnection& conn, HttpRequest request) {
    auto r = send_authorized_raw(conn, std::move(request));
    if (!r) {
        return std::unexpected(r.error());
    }
    if (ok_status(r->status)) {
        return {};
    }
    if (r->status == 404) {
        return confirm_gone(conn, *r);
    }
    return std::unexpected(firestore_failure(conn, *r));
}

// What became of one SMS in an upload attempt: Pendente when it was not judged (a failure of
// the path stopped the attempt first).
enum class Destino { Pendente, Guardado, Recusado };

struct ResultadoLote {
    std::vector<Destino> destinos;
    std::vector<std::string> motivos;
    std::optional<CloudError> falha; // the path failed: what is Pendente waits with it

    explicit ResultadoLote(std::size_t n) : destinos(n, Destino::Pendente), motivos(n) {}
    void fail(CloudError e) {
        if (!falha) {
            falha = std::move(e);
        }
    }
};

using Lote = std::vector<const config::EntradaFila*>;

// After a refused write, one read: stored by an earlier attempt whose answer was lost, or
// missing. A read refused for this document alone leaves the SMS waiting on its own.
void read_one(CloudConnection& conn, const config::EntradaFila& entry, std::size_t k,
              ResultadoLote& res) {
    auto got = send_authorized_raw(conn, sms_get_request(conn.credential(), entry.sms.id));
    if (!got) {
        res.fail(got.error());
        return;
    }
    if (ok_status(got->status)) {
        res.destinos[k] = Destino::Guardado;
    } else if (got->status == 404) {
        res.destinos[k] = Destino::Recusado;
    } else if (passing_status(got->status)) {
        res.fail(firestore_failure(conn, *got));
    } else {
        res.destinos[k] = Destino::Recusado;
        res.motivos[k] += "; leitura também recusada: ";
        res.motivos[k] += firestore_failure(conn, *got).text();
    }
}

// The same in one batchGet for the writes `quais`; when it is refused as a whole, one read each
// so that only the SMS that cannot be read waits.
void read_back(CloudConnection& conn, const Lote& lote, const std::vector<std::size_t>& quais,
               ResultadoLote& res) {
    const auto cred = conn.credential();
    std::vector<std::string> ids;
    for (auto k : quais) {
        ids.push_back(lote[k]->sms.id);
    }
    auto got = send_authorized_raw(conn, sms_batch_get_request(cred, ids));
    if (!got) {
        res.fail(got.error());
        return;
    }
    if (!ok_status(got->status)) {
        if (passing_status(got->status)) {
            res.fail(firestore_failure(conn, *got));
            return;
        }
        for (auto k : quais) {
            read_one(conn, *lote[k], k, res);
            if (res.falha) {
                return;
            }
        }
        return;
    }
    auto body = parse::parse_json_strict(got->body);
    auto lidos = body ? batch_get_results(*body) : std::nullopt;
    if (!lidos) {
        res.fail(CloudError::other("resposta inesperada do Firestore ao ler SMS"));
        return;
    }
    for (auto k : quais) {
        const auto name = sms_document_name(cred, lote[k]->sms.id);
        if (std::ranges::find(lidos->encontrados, name) != lidos->encontrados.end()) {
            res.destinos[k] = Destino::Guardado;
        } else if (std::ranges::find(lidos->ausentes, name) != lidos->ausentes.end()) {
            res.destinos[k] = Destino::Recusado;
        } else {
            res.fail(CloudError::other("resposta incompleta do Firestore ao ler SMS"));
        }
    }
}

// A creation of its own (when the batch as a whole was refused).
void upload_one(CloudConnection& conn, const config::EntradaFila& entry, std::size_t k,
                parse::Instante now, ResultadoLote& res) {
    auto r = send_authorized_raw(conn, sms_create_request(conn.credential(), entry.sms, now));
    if (!r) {
        res.fail(r.error());
        return;
    }
    if (ok_status(r->status)) {
        res.destinos[k] = Destino::Guardado;
        return;
    }
    auto falha = firestore_failure(conn, *r);
    res.motivos[k] = falha.text();
    if (r->status == 409 && falha.motivo == "ALREADY_EXISTS") {
        res.destinos[k] = Destino::Guardado;
    } else if (r->status == 403) {
        // Rules that allow creating but not updating refuse a retry over the stored document.
        read_one(conn, entry, k, res);
    } else if (r->status == 400 || r->status == 413) {
        res.destinos[k] = Destino::Recusado;
    } else {
        res.fail(std::move(falha));
    }
}

struct Envio {
    CloudConnection& conn;
    parse::Instante now;
    std::stop_token stop;
    std::function<bool()> sem_tempo;
};

// One batchWrite of lote[from, to) into res (indexes of the whole lote).
void send_batch(const Envio& e, const Lote& lote, std::size_t from, std::size_t to,
                ResultadoLote& res) {
    std::vector<const config::SmsPendente*> sms;
    sms.reserve(to - from);
    for (auto k = from; k < to; ++k) {
        sms.push_back(&lote[k]->sms);
    }
    const auto cred = e.conn.credential();
    auto r = send_authorized_raw(e.conn, sms_batch_create_request(cred, sms, e.now));
    if (!r) {
        res.fail(r.error());
        return;
    }
    if (ok_status(r->status)) {
        auto body = parse::parse_json_strict(r->body);
        auto statuses = body ? batch_write_statuses(*body, to - from) : std::nullopt;
        if (!statuses) {
            res.fail(CloudError::other("resposta inesperada do Firestore ao gravar SMS em lote"));
            return;
        }
        std::vector<std::size_t> conferir;
        std::optional<CloudError> passageira;
        for (auto k = from; k < to; ++k) {
            const auto& st = (*statuses)[k - from];
            const std::string text = "Firestore " + rpc_code_name(st.code) + ": " +
                                     body_excerpt(e.conn.masked(st.message));
            res.motivos[k] = text;
            if (st.code == kRpcOk || st.code == kRpcAlreadyExists) {
                res.destinos[k] = Destino::Guardado;
            } else if (st.code == kRpcPermissionDenied || st.code == kRpcFailedPrecondition) {
                conferir.push_back(k); // stored by an attempt whose answer was lost?
            } else if (st.code == kRpcInvalidArgument) {
                res.destinos[k] = Destino::Recusado;
            } else if (!passageira) {
                passageira = CloudError::other(text); // ABORTED, UNAVAILABLE...
            }
        }
        if (!conferir.empty()) {
            read_back(e.conn, lote, conferir, res);
        }
        if (passageira) {
            res.fail(std::move(*passageira));
        }
        return;
    }
    if (r->status == 413 && to - from > 1) {
        // Over the service's request size: halves, each on its own.
        const auto mid = from + (to - from) / 2;
        send_batch(e, lote, from, mid, res);
        if (!res.falha && !e.stop.stop_requested()) {
            send_batch(e, lote, mid, to, res);
        }
        return;
    }
    if (r->status == 400 || r->status == 413) {
        // The request as a whole was refused (one write the service cannot take): one by one,
        // so that only that SMS waits.
        for (auto k = from; k < to && !res.falha; ++k) {
            if (e.stop.stop_requested() || e.sem_tempo()) {
                return;
            }
            upload_one(e.conn, *lote[k], k, e.now, res);
        }
        return;
    }
    res.fail(firestore_failure(e.conn, *r));
}

void run_all(std::vector<std::function<void()>>& jobs) {
    run_concurrently(jobs);
}

} // namespace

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
    v.status_tentado = true;
    auto r = send_status(*v.conexao, std::move(request));
    auto names = port_names(c);
    if (report(v, v.status, config::chipeira_label(c.chave, names), r) == Desfecho::Segue) {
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

void TarefaSincronizacao::upload(Vinculada& v, const std::vector<const config::EntradaFila*>& sms,
                                 std::stop_token stop) {
    const auto fim = opcoes_.relogio() + opcoes_.orcamento_envio;
    const auto cred = v.conexao->credential();
    const auto agora = opcoes_.agora();
    const Envio envio{*v.conexao, agora, stop, [&] { return opcoes_.relogio() >= fim; }};
    const auto paralelos = static_cast<std::size_t>(std::max(1, opcoes_.envios_paralelos));
    std::size_t i = 0;
    while (i < sms.size()) {
        if (stop.stop_requested() || envio.sem_tempo()) {
            mais_envios_ = true; // the rest goes in the next cycle, at once
            return;
        }
        // Up to `paralelos` batches, each cut at the write count and the byte budget.
        std::vector<Lote> lotes;
        const auto now = opcoes_.relogio();
        while (lotes.size() < paralelos && i < sms.size()) {
            Lote lote;
            std::size_t bytes = 0;
            for (; i < sms.size() && lote.size() < kMaxBatchWrites; ++i) {
                auto r = v.recusas.find(sms[i]->sms.id);
                if (r != v.recusas.end() && r->second.tentar_em > now) {
                    continue; // a refused SMS waits on its own; the others go on
                }
                const auto size = sms_write_size(cred, sms[i]->sms, agora);
                if (!lote.empty() && bytes + size > opcoes_.bytes_por_lote) {
                    break;
                }
                bytes += size;
                lote.push_back(sms[i]);
            }
            if (!lote.empty()) {
                lotes.push_back(std::move(lote));
            }
        }
        if (lotes.empty()) {
            return;
        }
        std::vector<ResultadoLote> resultados;
        resultados.reserve(lotes.size());
        std::vector<std::function<void()>> jobs;
        for (const auto& lote : lotes) {
            resultados.emplace_back(lote.size());
        }
        for (std::size_t k = 0; k < lotes.size(); ++k) {
            jobs.emplace_back(
                [&, k] { send_batch(envio, lotes[k], 0, lotes[k].size(), resultados[k]); });
        }
        run_all(jobs);

        std::optional<CloudError> falha;
        bool cortado = false;
        for (std::size_t k = 0; k < lotes.size(); ++k) {
            auto& res = resultados[k];
            for (std::size_t j = 0; j < lotes[k].size(); ++j) {
                if (res.destinos[j] == Destino::Guardado) {
                    stored(v, *lotes[k][j]);
                } else if (res.destinos[j] == Destino::Recusado) {
                    refused(v, *lotes[k][j], res.motivos[j]);
                } else if (!res.falha) {
                    cortado = true; // stopped by the budget or a stop request
                }
            }
            if (res.falha && !falha) {
                falha = res.falha;
            }
        }
        // A passing failure (ABORTED, a 503...) pauses the uploads like a failed request; what
        // was stored meanwhile is out of the queue already.
        if (falha) {
            (void)report(v, v.envio, "SMS", std::unexpected(*falha));
            return;
        }
        (void)report(v, v.envio, "SMS", {});
        if (cortado) {
            mais_envios_ = true;
            return;
        }
    }
    return;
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
    auto erro = v.status.ultimo_erro ? v.status.ultimo_erro : v.envio.ultimo_erro;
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

    // One listing for the status count and the uploads; SMS queued meanwhile wake the next
    // cycle.
    const auto fila = config::list_queue();
    if (!stop.stop_requested()) {
        std::vector<std::function<void()>> jobs;
        const std::uint64_t fila_inicial = fila.size();
        for (auto& [chave, v] : vinculadas_) {
            auto it = por_chave.find(chave);
            if (it == por_chave.end() || !may_send(v, v.status)) {
                continue;
            }
            jobs.emplace_back(
                [this, &v = v, c = it->second, fila_inicial] { publish(v, *c, fila_inicial); });
        }
        run_concurrently(jobs);
    }

    mais_envios_ = false;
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
            std::set<std::string_view> ids;
            for (const auto* e : sms) {
                ids.insert(e->sms.id);
            }
            std::erase_if(v.recusas, [&](const auto& r) { return !ids.contains(r.first); });
            if (v.recusas.empty()) {
                v.recusas_logadas.clear(); // a later refusal is news again
            }
            // A status that keeps failing does not hold the SMS back: the service was asked.
            if (!may_send(v, v.envio) || !(v.ultimo_sucesso || v.status_tentado)) {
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
        const auto rotulo = label_of(it->first, lista);
        log::nuvem().info("{} desvinculada no painel: aguardando um código novo", rotulo);
        // Its SMS are set aside, never deleted: received, they may still matter to someone.
        std::size_t guardados = 0;
        for (const auto& entry : config::list_queue()) {
            if (entry.sms.chipeira != it->first) {
                continue;
            }
            if (auto moved = config::move_to_dead_letter(entry.path, config::kMotivoDesvinculada);
                !moved) {
                log::nuvem().error("não consegui guardar em fila/recusadas o SMS de {} ({}): {}",
                                   rotulo, os::path_to_utf8(entry.path.filename()),
                                   moved.error().message);
                continue;
            }
            ++guardados;
        }
        if (guardados > 0) {
            log::nuvem().warn("{}: {} SMS ainda não enviados guardados em fila/recusadas "
                              "(chipeira desvinculada)",
                              rotulo, guardados);
        }
        config::delete_credential(it->first);
        it = vinculadas_.erase(it);
        listagem_.reset();
    }

    // An unreadable credential is still a linked chipeira.
    set_awake(!vinculadas_.empty() || !ilegiveis_.empty());
    // The remaining entries (a listing of the index, without reading files).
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
        if (!mais_envios_) {
            despertar.wait_for(opcoes_.espera_ciclo, stop);
        }
    }
    set_awake(false, /*ending=*/true);
}

} // namespace sms::nuvem
