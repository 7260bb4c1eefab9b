#pragma once
// The cloud synchronisation task: every cycle it reloads the credentials when their folder
// changed, publishes each linked chipeira's slots, uploads the queued SMS, retires chipeiras
// the panel unlinked, and writes estado.json; then waits 3 s or until an SMS is queued.

#include "config/credencial.hpp"
#include "config/estado.hpp"
#include "config/notificacao.hpp"
#include "nuvem/conexao.hpp"
#include "nuvem/firestore.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace sms::nuvem {

// A copy of one chipeira of the supervisor's list, with copies of its ports' records.
struct ChipeiraVista {
    std::string chave;
    bool detectada = false;
    std::vector<EstadoSlot> portas; // slot order
};

struct OpcoesSincronizacao {
    using Monotonico = std::chrono::steady_clock::time_point;

    // Copies the supervisor's list (its lock held only while copying).
    std::function<std::vector<ChipeiraVista>()> chipeiras = [] {
        return std::vector<ChipeiraVista>{};
    };
    config::Notificacao* despertar = nullptr; // signalled by every queue write

    std::chrono::milliseconds espera_ciclo{3'000};
    std::chrono::milliseconds heartbeat{60'000};
    // Retries of a failing path (status document, SMS uploads) back off exponentially from
    // espera_falha up to espera_maxima, with full jitter (a wait drawn between 0 and that
    // ceiling, so that a fleet does not retry in lock-step); a longer Retry-After is honoured,
    // up to espera_retry_after_maxima.
    std::chrono::milliseconds espera_falha{10'000};
    std::chrono::milliseconds espera_maxima{300'000};
    std::chrono::milliseconds espera_retry_after_maxima{3'600'000};
    std::function<double()> sorteio; // uniform in [0, 1); a seeded generator when empty
    // A Secure Token TOKEN_EXPIRED unlinks only when refreshes still get it this much later.
    std::chrono::milliseconds prazo_token_expirado{600'000};
    // batchWrite requests of one chipeira in flight at once, and each one's size: at most
    // kMaxBatchWrites writes and this many bytes (Firestore refuses requests over 10 MiB).
    int envios_paralelos = 4;
    std::size_t bytes_por_lote = 9u << 20;
    // One chipeira's SMS upload stops sending new requests after this much of a cycle, so that
    // status publication and the state file keep their pace with any backlog.
    std::chrono::milliseconds orcamento_envio{5'000};
    // An SMS the panel refuses for this long (always after checking that it is not stored)
    // moves to the queue's "recusadas" folder.
    std::chrono::milliseconds prazo_recusa{3'600'000};
    // Status changes outside the heartbeat: a burst of this many, then one per recarga_status
    // (with the 60 s heartbeat, at most ~1,850 writes a day whatever the modules report).
    int rajada_status = 10;
    std::chrono::milliseconds recarga_status{216'000};

    std::function<Monotonico()> relogio = [] { return std::chrono::steady_clock::now(); };
    std::function<parse::Instante()> agora = [] { return std::chrono::system_clock::now(); };
    std::function<Result<std::shared_ptr<CloudConnection>>(const config::Credencial&)>
        abrir_conexao = [](const config::Credencial& c) { return open_cloud_connection(c); };
    std::function<void(const config::EstadoAgente&)> gravar_estado = config::write_state;
    // Told whether at least one chipeira is linked each time that changes (the first time at
    // the first cycle with one), and false when the task ends holding it. Called on the
    // task's own thread, where the OS keeps the request. Empty: the PC may sleep.
    std::function<Result<>(bool)> manter_acordado;
};

class TarefaSincronizacao {
public:
    explicit TarefaSincronizacao(OpcoesSincronizacao opcoes);

    // One cycle, without the wait at its end. A stop request ends it between two requests
    // (the state file is still written).
    void ciclo(std::stop_token stop = {});
    // Cycles until stop is requested (the first one at once).
    void executar(std::stop_token stop);

    // The cloud status text of a chipeira, as estado.json shows it.
    std::string status_nuvem(const std::string& chave) const;

private:
    using Monotonico = OpcoesSincronizacao::Monotonico;
    // The retry state of one path: its last failure text, when it may send again, and how
    // many failures in a row (the backoff's exponent).
    struct Caminho {
        std::optional<std::string> ultimo_erro;
        std::optional<Monotonico> tentar_em;
        int falhas = 0;
        bool sem_resposta = false; // the last failure got no answer at all (network)
        bool logado = false;       // its text is in the log under its own label
    };
    // One SMS the panel refused (not a passing failure): since when, why, next try.
    struct Recusa {
        Monotonico desde;
        Monotonico tentar_em;
        std::string texto;
    };
    struct Vinculada {
        std::shared_ptr<CloudConnection> conexao;
        std::optional<Monotonico> ultimo_sucesso;
        // The status document and the SMS uploads fail and retry apart: a stuck one never
        // holds up the other.
        Caminho status;
        Caminho envio;
        bool status_tentado = false; // the service was asked at least once in this run
        bool desvinculada = false;
        // status_key of the last "portas" sent, and when.
        std::optional<std::pair<std::string, Monotonico>> ultima_publicacao;
        double fichas = 0; // status changes that may go out before the heartbeat
        std::optional<Monotonico> enchido_em;
        std::map<std::string, Recusa> recusas; // by SMS id
        std::optional<std::string> ultimo_sms; // recebidoEm of the newest SMS delivered
        std::set<std::string> recusas_logadas; // texts logged while refusals last
    };
    using Listagem = std::vector<std::pair<std::string, std::filesystem::file_time_type>>;

    enum class Desfecho { Segue, Para };

    void refresh_credentials();
    bool may_send(const Vinculada& v, const Caminho& c) const;
    Desfecho report(Vinculada& v, Caminho& c, const std::string& rotulo, const CloudResult<>& r);
    std::chrono::milliseconds retry_wait(int falhas, std::optional<std::chrono::seconds> pedido);
    void publish(Vinculada& v, const ChipeiraVista& c, std::uint64_t fila);
    void upload(Vinculada& v, const std::vector<const config::EntradaFila*>& sms,
                std::stop_token stop);
    void stored(Vinculada& v, const config::EntradaFila& entry);
    void refused(Vinculada& v, const config::EntradaFila& entry, const std::string& why);
    void write_state(const std::vector<ChipeiraVista>& lista,
                     const std::vector<config::EntradaFila>& fila);
    void set_awake(bool on, bool ending = false);
    std::string label_of(const std::string& chave, const std::vector<ChipeiraVista>& lista) const;
    Listagem credential_listing() const;

    OpcoesSincronizacao opcoes_;
    std::map<std::string, Vinculada> vinculadas_;
    std::optional<Listagem> listagem_;
    bool mais_envios_ = false; // an upload stopped at its budget with SMS left: no pause
    std::function<double()> sorteio_;
    // Keys whose credential file exists but could not be read: still linked, read again at
    // every cycle; the text of the last failure logged for each.
    std::map<std::string, std::string> ilegiveis_;
    bool acordado_ = false; // what manter_acordado was last told, once it succeeded
};

} // namespace sms::nuvem
