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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    std::chrono::milliseconds espera_falha{10'000};

    std::function<Monotonico()> relogio = [] { return std::chrono::steady_clock::now(); };
    std::function<parse::Instante()> agora = [] { return std::chrono::system_clock::now(); };
    std::function<Result<std::shared_ptr<CloudConnection>>(const config::Credencial&)>
        abrir_conexao = [](const config::Credencial& c) { return open_cloud_connection(c); };
    std::function<void(const config::EstadoAgente&)> gravar_estado = config::write_state;
};

class TarefaSincronizacao {
public:
    explicit TarefaSincronizacao(OpcoesSincronizacao opcoes);

    // One cycle, without the wait at its end.
    void ciclo();
    // Cycles until stop is requested (the first one at once).
    void executar(std::stop_token stop);

    // The cloud status text of a chipeira, as estado.json shows it.
    std::string status_nuvem(const std::string& chave) const;

private:
    struct Vinculada {
        std::shared_ptr<CloudConnection> conexao;
        std::optional<std::string> ultimo_erro;
        std::optional<OpcoesSincronizacao::Monotonico> ultimo_sucesso;
        std::optional<OpcoesSincronizacao::Monotonico> tentar_em;
        bool desvinculada = false;
        std::optional<std::pair<std::string, OpcoesSincronizacao::Monotonico>> ultima_publicacao;
    };
    using Listagem = std::vector<std::pair<std::string, std::filesystem::file_time_type>>;

    enum class Desfecho { Segue, Para };

    void refresh_credentials();
    bool may_send(const Vinculada& v) const;
    Desfecho report(Vinculada& v, const std::string& rotulo, const CloudResult<>& r);
    void publish(Vinculada& v, const ChipeiraVista& c, std::uint64_t fila);
    void upload(Vinculada& v, const std::vector<const config::EntradaFila*>& sms);
    void write_state(const std::vector<ChipeiraVista>& lista, std::uint64_t fila);
    std::string label_of(const std::string& chave, const std::vector<ChipeiraVista>& lista) const;
    Listagem credential_listing() const;

    OpcoesSincronizacao opcoes_;
    std::map<std::string, Vinculada> vinculadas_;
    std::optional<Listagem> listagem_;
};

} // namespace sms::nuvem
