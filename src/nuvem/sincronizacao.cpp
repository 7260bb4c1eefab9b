#include "nuvem/sincronizacao.hpp"

#include "config/fila.hpp"
#include "config/pasta_dados.hpp"
#include "config/rotulos.hpp"
#include "plataforma/registro.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

namespace sms::nuvem {

namespace {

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
    if (listagem_ && *listagem_ == listing) {
        return;
    }
    auto creds = config::load_all_credentials();
    std::erase_if(vinculadas_, [&](const auto& entry) {
        const auto current = entry.second.conexao->credential();
        return std::ranges::none_of(creds, [&](const config::Credencial& c) {
            return c.chave == current.chave && c.chipeiraId == current.chipeiraId;
        });
    });
    for (const auto& c : creds) {
        if (vinculadas_.contains(c.chave)) {
            continue;
        }
        log::nuvem().info("chipeira vinculada ({}): conectando ao painel", c.chipeiraId);
        auto conn = opcoes_.abrir_conexao(c);
        if (!conn) {
            log::nuvem().error("{}: {}", c.chipeiraId, conn.error().message);
            continue;
        }
        Vinculada v;
        v.conexao = std::move(*conn);
        vinculadas_.emplace(c.chave, std::move(v));
    }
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
    std::string text = portas.dump();
    const auto now = opcoes_.relogio();
    if (v.ultima_publicacao && v.ultima_publicacao->first == text &&
        now - v.ultima_publicacao->second < opcoes_.heartbeat) {
        return;
    }
    auto request = status_update_request(v.conexao->credential(), portas, opcoes_.agora(),
                                         static_cast<std::int64_t>(fila));
    auto r = send_authorized(*v.conexao, std::move(request), false);
    auto names = port_names(c);
    if (report(v, config::chipeira_label(c.chave, names), r) == Desfecho::Segue) {
        v.ultima_publicacao = std::make_pair(std::move(text), opcoes_.relogio());
    }
}

void TarefaSincronizacao::upload(Vinculada& v, const std::vector<const config::EntradaFila*>& sms) {
    for (const auto* entry : sms) {
        auto request = sms_create_request(v.conexao->credential(), entry->sms, opcoes_.agora());
        auto r = send_authorized(*v.conexao, std::move(request), true);
        if (report(v, "SMS", r) == Desfecho::Para) {
            return; // this one and the later ones stay queued
        }
        // A failed removal only means the panel answers 409 next time.
        config::remove_from_queue(entry->path);
        log::nuvem().info("SMS da Porta{} enviado ao painel", entry->sms.slot);
    }
}

void TarefaSincronizacao::write_state(const std::vector<ChipeiraVista>& lista, std::uint64_t fila) {
    config::EstadoAgente estado;
    estado.atualizadoEm = opcoes_.agora();
    estado.filaPendente = fila;
    for (const auto& c : lista) {
        config::ChipeiraEstado ce;
        ce.chave = c.chave;
        ce.detectada = c.detectada;
        ce.nuvem = status_nuvem(c.chave);
        if (auto it = vinculadas_.find(c.chave); it != vinculadas_.end()) {
            auto cred = it->second.conexao->credential();
            ce.vinculo = config::VinculoEstado{cred.chipeiraId, cred.vinculadaEm};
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
        return config::cloud_status_text(false, std::nullopt, false);
    }
    return config::cloud_status_text(true, it->second.ultimo_erro,
                                     it->second.ultimo_sucesso.has_value());
}

void TarefaSincronizacao::ciclo() {
    refresh_credentials();

    const auto lista = opcoes_.chipeiras();
    std::map<std::string, const ChipeiraVista*> por_chave;
    for (const auto& c : lista) {
        por_chave.emplace(c.chave, &c);
    }

    const auto fila_inicial = config::list_queue().size();
    {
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
    {
        std::map<std::string, std::vector<const config::EntradaFila*>> por_chipeira;
        for (const auto& entry : fila) {
            if (!vinculadas_.contains(entry.sms.chipeira)) {
                // Nobody in the panel can receive it.
                config::remove_from_queue(entry.path);
                continue;
            }
            por_chipeira[entry.sms.chipeira].push_back(&entry);
        }
        std::vector<std::function<void()>> jobs;
        for (auto& [chave, sms] : por_chipeira) {
            auto& v = vinculadas_.at(chave);
            if (!may_send(v) || !v.ultimo_sucesso) {
                continue;
            }
            jobs.emplace_back([this, &v, &sms = sms] { upload(v, sms); });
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

    write_state(lista, config::list_queue().size());
}

void TarefaSincronizacao::executar(std::stop_token stop) {
    config::Notificacao sem_aviso;
    config::Notificacao& despertar = opcoes_.despertar ? *opcoes_.despertar : sem_aviso;
    while (!stop.stop_requested()) {
        try {
            ciclo();
        } catch (const std::exception& e) {
            // A cycle must never end the task; the next one starts from the files again.
            log::nuvem().error("falha no ciclo de sincronização: {}", e.what());
        }
        despertar.wait_for(opcoes_.espera_ciclo, stop);
    }
}

} // namespace sms::nuvem
