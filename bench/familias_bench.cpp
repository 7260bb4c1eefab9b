// Per module family, over the simulator's ptys with the real port task: power-on (the task
// opens the port of a module that has just started) -> slot Online in the port's record, and
// +CMTI (or +CMT) -> queue file, SMS sent one at a time. Prints the median and the maximum.
//
//   familias_bench [sms=20] [vezes=3]
#include "config/rotulos.hpp"
#include "modem/tarefa.hpp"
#include "simulador.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Linha {
    const char* nome;
    const char* familia;
    std::function<void(sms::sim::Modulo&)> ajuste;
    bool direta = false; // +CMT instead of +CMTI
};

std::size_t queued(const fs::path& fila) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fila, ec)) {
        n += e.path().extension() == ".json";
    }
    return n;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 20;
    const int vezes = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::vector<Linha> linhas = {
        {"padrao", "padrao", {}},
        {"wavecom", "wavecom", {}},
        {"simcom", "simcom", {}},
        {"simcom3g", "simcom3g", {}},
        {"quectel", "quectel", {}},
        {"huawei", "huawei", {}},
        {"cinterion", "cinterion", {}},
        {"huawei +CMT", "huawei", {}, true},
        {"quectel 4.5 s boot", "quectel",
         [](sms::sim::Modulo& m) { m.set_arranque(std::chrono::milliseconds(4500)); }},
        {"cinterion ATV0", "cinterion", [](sms::sim::Modulo& m) { m.set_v0(true); }},
        {"simcom CR only", "simcom", [](sms::sim::Modulo& m) { m.set_so_cr(true); }},
    };
    std::printf("%-20s %14s %14s %9s %14s %14s\n", "family", "online p50", "online max", "commands",
                "sms->fila p50", "sms->fila max");
    bool all_ok = true;
    for (const auto& l : linhas) {
        std::vector<double> online;
        std::vector<double> entrega;
        std::size_t comandos = 0; // commands the module got before the slot was Online
        for (int v = 0; v < vezes; ++v) {
            char tmpl[] = "/tmp/familias-bench-XXXXXX";
            fs::path dir = ::mkdtemp(tmpl);
            fs::path fila = dir / "fila";
            fs::create_directories(fila);
            {
                sms::sim::Simulador sim(1, dir / "links");
                auto& m = sim.modulo(1);
                m.set_familia(sms::sim::familia(l.familia));
                if (l.ajuste) {
                    l.ajuste(m);
                }
                sms::modem::ContextoPorta ctx;
                ctx.chave = "bench";
                ctx.porta = m.link().string();
                ctx.slot = 1;
                ctx.estado = std::make_shared<sms::modem::RegistroPorta>();
                ctx.entrada = {fila, std::make_shared<sms::config::Notificacao>()};
                const auto t0 = Clock::now();
                auto task = sms::modem::start_port_task(ctx);
                if (!task) {
                    return 1;
                }
                bool up = false;
                while (Clock::now() - t0 < 30s) {
                    auto e = ctx.estado->copia();
                    if (sms::config::port_status(e.conectada, e.simPronto, e.creg) == "Online") {
                        up = true;
                        break;
                    }
                    std::this_thread::sleep_for(200us);
                }
                if (!up) {
                    std::fprintf(stderr, "%s: never Online\n", l.nome);
                    all_ok = false;
                    continue;
                }
                online.push_back(ms(Clock::now() - t0));
                comandos = 0;
                for (const auto& e : m.log()) {
                    comandos += !e.texto.starts_with("#");
                }
                // The initialisation's full read is over before the first SMS goes.
                m.wait_for("AT+CMGL", 10s);
                std::this_thread::sleep_for(300ms);
                for (int i = 0; i < total; ++i) {
                    sms::sim::MensagemSim msg;
                    msg.texto = "bench " + std::to_string(i) + " código 4821";
                    const auto before = queued(fila);
                    const auto t1 = Clock::now();
                    l.direta ? m.deliver_direct(msg) : (void)m.deliver(msg);
                    while (queued(fila) == before && Clock::now() - t1 < 10s) {
                        std::this_thread::sleep_for(100us);
                    }
                    if (queued(fila) == before) {
                        std::fprintf(stderr, "%s: SMS %d never queued\n", l.nome, i);
                        all_ok = false;
                        break;
                    }
                    entrega.push_back(ms(Clock::now() - t1));
                    std::this_thread::sleep_for(20ms);
                }
                task->request_stop();
            }
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        std::printf("%-20s %11.0f ms %11.0f ms %9zu %11.1f ms %11.1f ms\n", l.nome, median(online),
                    online.empty() ? 0.0 : *std::max_element(online.begin(), online.end()),
                    comandos, median(entrega),
                    entrega.empty() ? 0.0 : *std::max_element(entrega.begin(), entrega.end()));
        std::fflush(stdout);
    }
    return all_ok ? 0 : 1;
}
