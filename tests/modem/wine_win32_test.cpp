// The Windows build against the simulator: under Wine a COM port is a dosdevices link to the
// simulator's pty. tools/modem-sim/wine-test.sh sets the variables below and plays the module;
// without them (the plain Windows suite) these tests are skipped.
#include "config/fila.hpp"
#include "modem/tarefa.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/serial.hpp"
#include "plataforma/sistema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

namespace sms::modem {
namespace {

using namespace std::chrono_literals;

struct Ambiente {
    std::string com;            // SMS_TEST_COM: COM7
    std::filesystem::path fila; // SMS_TEST_FILA: Z:\...\fila
    std::size_t sms = 1;        // SMS_TEST_SMS: how many SMS the script sends
    std::string com_espera;     // SMS_TEST_COM_ESPERA: COM8, unplugged by the script on cue
};

std::optional<Ambiente> ambiente() {
    auto com = os::get_env("SMS_TEST_COM");
    auto fila = os::get_env("SMS_TEST_FILA");
    if (!com || !fila) {
        return std::nullopt;
    }
    Ambiente a;
    a.com = *com;
    a.fila = os::path_from_utf8(*fila);
    a.com_espera = os::get_env("SMS_TEST_COM_ESPERA").value_or("");
    if (auto n = os::get_env("SMS_TEST_SMS")) {
        a.sms = static_cast<std::size_t>(std::atoi(n->c_str()));
    }
    return a;
}

#define SKIP_WITHOUT_SIMULATOR(a)                                                                  \
    auto a = ambiente();                                                                           \
    if (!a) {                                                                                      \
        GTEST_SKIP() << "SMS_TEST_COM/SMS_TEST_FILA not set: run by "                              \
                        "tools/modem-sim/wine-test.sh against the simulator";                      \
    }

TEST(WineSimulador, PortTaskQueuesSmsThroughComLink) {
    SKIP_WITHOUT_SIMULATOR(env);
    ContextoPorta ctx;
    ctx.chave = "manual";
    ctx.porta = env->com;
    ctx.slot = 1;
    ctx.baud = 115200;
    ctx.poll_seconds = 2;
    ctx.estado = std::make_shared<RegistroPorta>();
    ctx.entrada = ContextoEntrada{env->fila, std::make_shared<config::Notificacao>()};

    auto task = start_port_task(ctx);
    ASSERT_TRUE(task.has_value());
    auto end = std::chrono::steady_clock::now() + 90s;
    while (config::list_queue(env->fila).size() < env->sms &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    EstadoPorta e = ctx.estado->copia();
    task->request_stop();
    task->join();

    EXPECT_TRUE(e.presente);
    EXPECT_TRUE(e.conectada);
    EXPECT_TRUE(e.simPronto);
    EXPECT_EQ(e.erro, std::nullopt);
    EXPECT_EQ(e.numero, "+5511988000001");
    EXPECT_EQ(e.imsi, "724031234500001");
    EXPECT_EQ(e.operadora, "Tim");
    EXPECT_EQ(e.csq, 20u);
    EXPECT_EQ(e.creg, 1u);

    auto queue = config::list_queue(env->fila);
    ASSERT_EQ(queue.size(), env->sms);
    std::vector<std::string> codes;
    for (const auto& entry : queue) {
        std::cout << "fila: " << os::path_to_utf8(entry.path.filename()) << " "
                  << config::sms_to_json(entry.sms) << "\n";
        EXPECT_EQ(entry.sms.porta, env->com);
        EXPECT_EQ(entry.sms.chipeira, "manual");
        EXPECT_EQ(entry.sms.imsi, "724031234500001");
        codes.push_back(entry.sms.codigo.value_or("-"));
    }
    // The script stores a UCS2 message before the start and announces a GSM one later.
    EXPECT_EQ(queue[0].sms.texto, "Olá! Seu código é 4821");
    EXPECT_EQ(queue[0].sms.de, "+5511987654321");
    EXPECT_THAT(codes, ::testing::Contains("4821"));
}

TEST(WineSimulador, SerialPortOpensWithoutModemLines) {
    SKIP_WITHOUT_SIMULATOR(env);
    // DTR/RTS fail with "not supported" on Wine's pty port: not an open failure.
    auto port = os::PortaSerial::open(env->com, 115200);
    ASSERT_TRUE(port.has_value()) << port.error().message;
    auto missing = os::PortaSerial::open("COM199", 115200);
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().message.empty());
}

// The serial layer's own wait on a COM port under Wine: the module's reply ends a one-hour
// wait, and on a quiet port a stop from another thread ends it. The stop comes last: a write
// right after a stop-ended wait is not what the agent does (a stop ends the port task).
TEST(WineSimulador, SerialWaitEndsOnBytesAndOnStop) {
    SKIP_WITHOUT_SIMULATOR(env);
    auto port = os::PortaSerial::open(env->com, 115200);
    ASSERT_TRUE(port.has_value()) << port.error().message;
    std::stop_source never;
    ASSERT_TRUE(port->write("AT\r"));
    std::string reply;
    for (int i = 0; i < 20 && reply.find("OK") == std::string::npos; ++i) {
        auto ready = port->wait_readable(std::chrono::hours(1), never.get_token());
        ASSERT_TRUE(ready.has_value()) << ready.error().message;
        ASSERT_TRUE(*ready);
        char buf[64];
        auto n = port->read(buf);
        ASSERT_TRUE(n.has_value()) << n.error().message;
        reply.append(buf, *n);
    }
    EXPECT_NE(reply.find("OK"), std::string::npos) << reply;

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto quiet = port->wait_readable(std::chrono::hours(1), stop.get_token());
    ASSERT_TRUE(quiet.has_value()) << quiet.error().message;
    EXPECT_FALSE(*quiet);
}

bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// The port task asleep between polls (an hour apart) notices the unplug by itself: an I/O
// error, given up, the port's record says why. The script unplugs the module a second after
// the task's first full read.
TEST(WineSimulador, PortTaskUnpluggedDuringItsWaitIsAnIoError) {
    SKIP_WITHOUT_SIMULATOR(env);
    if (env->com_espera.empty()) {
        GTEST_SKIP() << "SMS_TEST_COM_ESPERA not set";
    }
    ContextoPorta ctx;
    ctx.chave = "manual";
    ctx.porta = env->com_espera;
    ctx.slot = 2;
    ctx.poll_seconds = 3600;
    ctx.estado = std::make_shared<RegistroPorta>();
    ctx.entrada = ContextoEntrada{env->fila, std::make_shared<config::Notificacao>()};
    auto task = start_port_task(ctx);
    ASSERT_TRUE(task.has_value());
    ASSERT_TRUE(eventually([&] { return ctx.estado->copia().simPronto; }, 60s));
    EXPECT_TRUE(eventually(
        [&] {
            auto e = ctx.estado->copia();
            return !e.conectada && e.erro.has_value();
        },
        60s));
    std::cout << "erro: " << ctx.estado->copia().erro.value_or("-") << "\n";
    task->request_stop();
    task->join(); // in the 10 s pause before the next opening: the stop ends it
}

} // namespace
} // namespace sms::modem
