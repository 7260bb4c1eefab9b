// SMS delivery and status writes against the local panel, every API request answered after
// a fixed latency (default 100 ms): the cloud task in-process, real HTTP on loopback.
//
//   entrega_bench [fila|chipeiras|status|todos] [latency_ms=100]
//
// fila:      1,000 SMS queued for one chipeira -> queue empty; measured from the first answered
//            request of the run (target: <= 2 s after the first successful attempt).
// chipeiras: 16 chipeiras x 200 SMS -> all delivered; the oldest vistoEm of any chipeira and the
//            longest gap between state-file writes meanwhile (target: vistoEm <= 10 s old).
// status:    one simulated hour of 3 s cycles with the CSQ jittering at every poll -> status
//            writes per chipeira, projected to a day (target: <= 2,000).
#include "config/credencial.hpp"
#include "config/fila.hpp"
#include "config/pasta_dados.hpp"
#include "nuvem/pareamento.hpp"
#include "nuvem/sincronizacao.hpp"
#include "parse/tempo.hpp"
#include "support/painel/painel_dev.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sms;
using namespace std::chrono_literals;
using Json = nlohmann::json;

double unix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double unix_of(const std::string& rfc3339) {
    auto t = parse::parse_rfc3339(rfc3339);
    return t ? std::chrono::duration<double>(t->time_since_epoch()).count() : 0.0;
}

nuvem::EstadoSlot slot(std::uint32_t n, std::uint32_t csq) {
    nuvem::EstadoSlot s;
    s.slot = n;
    s.porta = "COM" + std::to_string(n + 2);
    s.conectada = s.presente = s.simPronto = true;
    s.csq = csq;
    s.creg = 1;
    return s;
}

std::string key_of(int i) {
    return fmt::format("{:016x}", 0xc0ffee0000000000ull + static_cast<unsigned>(i));
}

struct Banco {
    test::DataRoot root;
    std::unique_ptr<test::PainelDev> painel;
    std::optional<test::EmuladorAponta> aponta;
    int lote = 0;

    explicit Banco(double latency_s) {
        auto p = test::PainelDev::start();
        if (!p) {
            std::fprintf(stderr, "painel-dev: %s\n", p.error().message.c_str());
            std::exit(1);
        }
        painel = std::move(*p);
        aponta.emplace(*painel);
        std::filesystem::create_directories(config::queue_dir());
        painel->post("config", {{"latenciaSegundos", latency_s}});
    }

    config::Credencial link(const std::string& chave) {
        painel->post("config", {{"latenciaSegundos", 0}});
        auto cred = nuvem::pair_chipeira(painel->base_url(), painel->new_code(), chave);
        if (!cred || !config::save_credential(*cred)) {
            std::fprintf(stderr, "vinculação falhou\n");
            std::exit(1);
        }
        return *cred;
    }

    void queue(const std::string& chave, int n) {
        for (int i = 0; i < n; ++i) {
            config::SmsPendente s;
            s.id = config::new_sms_id();
            s.chipeira = chave;
            s.slot = 1;
            s.porta = "COM3";
            s.de = "+5511900000000";
            s.texto = fmt::format("bench {} {}", chave, i);
            s.recebidoEm = parse::format_rfc3339_millis(std::chrono::system_clock::now());
            std::ofstream(config::queue_dir() /
                              fmt::format("20260101{:02d}{:07d}_{}.json", lote, i, s.id),
                          std::ios::binary)
                << config::sms_to_json(s);
        }
        ++lote;
    }
};

void bench_fila(double latency_s) {
    Banco b(latency_s);
    const std::string chave = key_of(0);
    b.link(chave);
    b.queue(chave, 1000);
    b.painel->post("config", {{"latenciaSegundos", latency_s}});
    b.painel->del("requisicoes");
    std::vector<nuvem::ChipeiraVista> lista = {{chave, true, {slot(1, 20)}}};
    nuvem::OpcoesSincronizacao o;
    o.chipeiras = [&] { return lista; };
    nuvem::TarefaSincronizacao task(std::move(o));
    std::stop_source stop;
    const double start = unix_now();
    std::jthread runner([&] { task.executar(stop.get_token()); });
    while (!config::list_queue().empty() && unix_now() - start < 120) {
        std::this_thread::sleep_for(5ms);
    }
    const double empty = unix_now();
    stop.request_stop();
    runner.join();
    double first_ok = 0;
    int batches = 0;
    for (const auto& r : b.painel->requests("/")) {
        if (first_ok == 0 && r["status"] == 200) {
            first_ok = r["t"].get<double>(); // arrival of the request answered first
        }
        batches += r["caminho"].get<std::string>().ends_with(":batchWrite");
    }
    std::printf("fila: 1000 SMS, latência %.0f ms: fila vazia %.2f s depois da primeira "
                "requisição atendida (%.2f s do início; %d batchWrite) [meta <= 2 s]\n",
                latency_s * 1000, empty - first_ok, empty - start, batches);
}

void bench_chipeiras(double latency_s) {
    Banco b(latency_s);
    constexpr int kChipeiras = 16;
    std::vector<nuvem::ChipeiraVista> lista;
    std::vector<std::string> ids;
    for (int i = 0; i < kChipeiras; ++i) {
        ids.push_back(b.link(key_of(i)).chipeiraId);
        lista.push_back({key_of(i), true, {slot(1, 20), slot(2, 22)}});
    }
    for (int i = 0; i < kChipeiras; ++i) {
        b.queue(key_of(i), 200);
    }
    b.painel->post("config", {{"latenciaSegundos", latency_s}});
    std::mutex m;
    nuvem::OpcoesSincronizacao o;
    o.chipeiras = [&] {
        std::lock_guard lock(m);
        return lista;
    };
    nuvem::TarefaSincronizacao task(std::move(o));
    std::stop_source stop;
    const double start = unix_now();
    std::jthread runner([&] { task.executar(stop.get_token()); });
    double worst_seen = 0, worst_state_gap = 0, last_state = 0;
    bool all_seen = false;
    while (unix_now() - start < 300) {
        std::this_thread::sleep_for(100ms);
        const double now = unix_now();
        auto all = b.painel->get("chipeiras?sms=0")["chipeiras"];
        all_seen = true;
        for (const auto& c : all) {
            const auto& doc = c["documento"];
            if (doc.is_null() || !doc["dados"].contains("vistoEm")) {
                all_seen = false;
                continue;
            }
            const double seen = unix_of(doc["dados"]["vistoEm"].get<std::string>());
            worst_seen = std::max(worst_seen, now - seen);
        }
        try {
            auto st = Json::parse(test::read_all(config::state_path()));
            const double at = unix_of(st["atualizadoEm"].get<std::string>());
            if (last_state > 0 && at > last_state) {
                worst_state_gap = std::max(worst_state_gap, at - last_state);
            }
            last_state = std::max(last_state, at);
        } catch (const std::exception&) {
        }
        if (all_seen && config::list_queue().empty()) {
            break;
        }
    }
    const double done = unix_now();
    stop.request_stop();
    runner.join();
    long delivered = 0;
    for (const auto& id : ids) {
        delivered += b.painel->get("chipeiras/" + id + "?sms=0")["totalSms"].get<long>();
    }
    std::printf("chipeiras: 16 x 200 SMS, latência %.0f ms: %ld de 3200 entregues em %.2f s; "
                "vistoEm mais antigo visto %.2f s [meta <= 10 s]; maior intervalo entre "
                "gravações do estado.json %.2f s\n",
                latency_s * 1000, delivered, done - start, worst_seen, worst_state_gap);
}

void bench_status() {
    Banco b(0);
    const std::string chave = key_of(0);
    b.link(chave);
    struct Jitter {
        const char* nome;
        std::uint32_t lo, hi;
    };
    for (const auto& j : {Jitter{"CSQ 20-27 (uma faixa de barras)", 20, 27},
                          Jitter{"CSQ 13-16 (na divisa 2/3 barras)", 13, 16},
                          Jitter{"CSQ 5-25 (todas as faixas)", 5, 25}}) {
        std::vector<nuvem::ChipeiraVista> lista = {{chave, true, {slot(1, 20), slot(2, 20)}}};
        auto t0 = std::chrono::steady_clock::now();
        std::chrono::milliseconds avanco{0};
        nuvem::OpcoesSincronizacao o;
        o.chipeiras = [&] { return lista; };
        o.relogio = [&] { return t0 + avanco; };
        nuvem::TarefaSincronizacao task(std::move(o));
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::uint32_t> csq(j.lo, j.hi);
        b.painel->del("requisicoes");
        for (int i = 0; i < 1200; ++i) { // one hour of 3 s cycles
            for (auto& p : lista[0].portas) {
                p.csq = csq(rng);
            }
            task.ciclo();
            avanco += 3s;
        }
        int writes = 0;
        for (const auto& r : b.painel->requests("/v1/")) {
            writes += r["metodo"] == "PATCH";
        }
        std::printf("status: %s: %d escritas na hora simulada = %d por dia [meta <= 2000; "
                    "uma por ciclo seriam 28800]\n",
                    j.nome, writes, writes * 24);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "todos";
    const double latency_s = (argc > 2 ? std::atof(argv[2]) : 100.0) / 1000.0;
    if (what == "fila" || what == "todos") {
        bench_fila(latency_s);
    }
    if (what == "chipeiras" || what == "todos") {
        bench_chipeiras(latency_s);
    }
    if (what == "status" || what == "todos") {
        bench_status();
    }
    return 0;
}
