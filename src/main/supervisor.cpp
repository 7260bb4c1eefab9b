#include "main/supervisor.hpp"

#include "modem/tarefa.hpp"
#include "plataforma/registro.hpp"

#include <condition_variable>

namespace sms::agente {

void ListaChipeiras::add(std::shared_ptr<const ChipeiraConhecida> c) {
    std::lock_guard lock(mutex_);
    itens_.push_back({std::move(c), true});
}

bool ListaChipeiras::contains(const std::string& chave) const {
    std::lock_guard lock(mutex_);
    for (const auto& i : itens_) {
        if (i.chipeira->chave == chave) {
            return true;
        }
    }
    return false;
}

bool ListaChipeiras::empty() const {
    std::lock_guard lock(mutex_);
    return itens_.empty();
}

void ListaChipeiras::mark_detected(const std::set<std::string>& chaves) {
    std::lock_guard lock(mutex_);
    for (auto& i : itens_) {
        i.detectada = chaves.contains(i.chipeira->chave);
    }
}

std::vector<nuvem::ChipeiraVista> ListaChipeiras::views() const {
    std::vector<Item> itens;
    {
        std::lock_guard lock(mutex_);
        itens = itens_;
    }
    std::vector<nuvem::ChipeiraVista> out;
    out.reserve(itens.size());
    for (const auto& i : itens) {
        nuvem::ChipeiraVista v;
        v.chave = i.chipeira->chave;
        v.detectada = i.detectada;
        for (const auto& p : i.chipeira->portas) {
            const modem::EstadoPorta e = p.estado->copia();
            nuvem::EstadoSlot s;
            s.slot = p.slot;
            s.porta = p.nome;
            s.conectada = e.conectada;
            s.presente = e.presente;
            s.simPronto = e.simPronto;
            s.operadora = e.operadora;
            s.numero = e.numero;
            s.imsi = e.imsi;
            s.csq = e.csq;
            s.creg = e.creg;
            s.erro = e.erro;
            v.portas.push_back(std::move(s));
        }
        out.push_back(std::move(v));
    }
    return out;
}

Supervisor::Supervisor(OpcoesSupervisor opcoes, std::shared_ptr<ListaChipeiras> lista)
    : opcoes_(std::move(opcoes)), lista_(std::move(lista)) {}

Supervisor::~Supervisor() {
    for (auto& t : tarefas_) {
        t.request_stop();
    }
    tarefas_.clear(); // joins
}

Result<> Supervisor::start_chipeira(const std::string& chave,
                                    const std::vector<std::string>& portas) {
    auto chipeira = std::make_shared<ChipeiraConhecida>();
    chipeira->chave = chave;
    std::uint32_t slot = 1;
    for (const auto& nome : portas) {
        PortaConhecida p{nome, slot++, std::make_shared<modem::RegistroPorta>()};
        modem::ContextoPorta ctx;
        ctx.chave = chave;
        ctx.porta = nome;
        ctx.slot = p.slot;
        ctx.baud = opcoes_.config.baudRate;
        ctx.poll_seconds = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(opcoes_.config.pollSeconds, UINT32_MAX));
        ctx.estado = p.estado;
        ctx.entrada = opcoes_.entrada;
        auto task = modem::start_port_task(std::move(ctx), opcoes_.relogio);
        if (!task) {
            return fail(task.error());
        }
        tarefas_.push_back(std::move(*task));
        chipeira->portas.push_back(std::move(p));
    }
    std::string joined;
    for (size_t i = 0; i < portas.size(); ++i) {
        joined += (i ? ", " : "") + portas[i];
    }
    log::core().info("chipeira detectada: {}", joined);
    lista_->add(std::move(chipeira));
    return {};
}

Result<> Supervisor::run(std::stop_token stop) {
    if (!opcoes_.config.ports.empty()) {
        log::core().info("portas fixas (config.json)");
        return start_chipeira("manual", opcoes_.config.ports);
    }
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
        const auto detected = opcoes_.detectar(stop);
        std::set<std::string> chaves;
        for (const auto& d : detected) {
            chaves.insert(d.chave);
        }
        lista_->mark_detected(chaves);
        for (const auto& d : detected) {
            if (!lista_->contains(d.chave)) {
                if (auto started = start_chipeira(d.chave, d.portas); !started) {
                    return started;
                }
            }
        }
        if (lista_->empty() && !avisou_vazia_) {
            log::core().warn(
                "nenhuma chipeira detectada: ligue o cabo USB (verificando a cada 15 s)");
            avisou_vazia_ = true;
        }
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, opcoes_.intervalo, [] { return false; });
    }
    return {};
}

} // namespace sms::agente
