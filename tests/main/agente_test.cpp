#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "main/agente.hpp"
#include "plataforma/processo_vivo.hpp"
#include "support/captura_log.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace sms::agente {
namespace {

using namespace std::chrono_literals;

TEST(RunAgent, BrokenConfigEndsTheRunBeforeAnythingStarts) {
    test::DataRoot root;
    test::CapturaLog log;
    std::filesystem::create_directories(config::data_dir());
    test::write_all(config::config_path(), "{\"pollSeconds\": -1}");
    auto r = run_agent(std::stop_token{}, config::ModoAgente::Executar);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("pollSeconds"), std::string::npos) << r.error().message;
    EXPECT_FALSE(std::filesystem::exists(config::queue_dir()));
    EXPECT_TRUE(log.lines_with("agente 1.0.0 iniciado").empty());
}

TEST(RunAgent, QueueFolderThatCannotBeCreatedIsAnError) {
    test::DataRoot root;
    std::filesystem::create_directories(config::data_dir());
    test::write_all(config::queue_dir(), "a file where the folder should be");
    auto r = run_agent(std::stop_token{}, config::ModoAgente::Executar);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("os error"), std::string::npos) << r.error().message;
}

TEST(RunAgent, ASecondAgentOnTheFolderEndsBeforeItPublishesOrWritesState) {
    test::DataRoot root;
    test::CapturaLog log;
    std::filesystem::create_directories(config::data_dir());
    test::write_all(config::config_path(), "{\"ports\": [\"/nonexistent/modem\"]}");
    auto first = config::take_instance_lock(config::ModoAgente::Servico);
    ASSERT_TRUE(first) << first.error().message;
    auto r = run_agent(std::stop_token{}, config::ModoAgente::Executar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "o agente já está rodando neste PC (serviço SmsOlvanAgent, PID " +
                                     std::to_string(os::current_process_id()) + ")");
    EXPECT_FALSE(std::filesystem::exists(config::state_path()));
    EXPECT_FALSE(std::filesystem::exists(config::queue_dir()));
    EXPECT_TRUE(log.lines_with("agente 1.0.0 iniciado").empty());
}

TEST(RunAgent, RunsCyclesUntilStopped) {
    test::DataRoot root;
    test::CapturaLog log;
    // A port that does not exist keeps its task retrying; the run must still stop promptly.
    std::filesystem::create_directories(config::data_dir());
    test::write_all(config::config_path(), "{\"ports\": [\"/nonexistent/modem\"]}");
    std::stop_source stop;
    Result<> r;
    std::jthread run([&] { r = run_agent(stop.get_token(), config::ModoAgente::Executar); });
    for (int i = 0; i < 500 && !std::filesystem::exists(config::state_path()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(std::filesystem::exists(config::state_path()));
    // Held for the whole run, and let go with it.
    EXPECT_EQ(config::running_agent(),
              (config::DonoAgente{config::ModoAgente::Executar, os::current_process_id()}));
    EXPECT_FALSE(config::take_instance_lock(config::ModoAgente::Executar));
    stop.request_stop();
    run.join();
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(log.lines_with("agente 1.0.0 iniciado").size(), 1u);
    EXPECT_EQ(log.lines_with("portas fixas (config.json)").size(), 1u);
    EXPECT_EQ(log.lines_with("chipeira detectada: /nonexistent/modem").size(), 1u);
    EXPECT_EQ(config::running_agent(), std::nullopt);
    EXPECT_TRUE(config::take_instance_lock(config::ModoAgente::Executar));
}

// Only the service asks to keep the PC awake for a linked chipeira, unless config.json says
// "keepAwake": false. The chipeira is linked but not plugged in: nothing goes to the network.
TEST(RunAgent, TheServiceKeepsThePcAwakeUnlessConfigSaysNo) {
    struct Caso {
        config::ModoAgente modo;
        const char* config;
        bool pede;
    };
    for (const auto& c : std::vector<Caso>{
             {config::ModoAgente::Servico, R"({"ports": ["/nonexistent/modem"]})", true},
             {config::ModoAgente::Servico,
              R"({"ports": ["/nonexistent/modem"], "keepAwake": false})", false},
             {config::ModoAgente::Executar, R"({"ports": ["/nonexistent/modem"]})", false},
         }) {
        test::DataRoot root;
        test::CapturaLog log;
        std::filesystem::create_directories(config::data_dir());
        test::write_all(config::config_path(), c.config);
        ASSERT_TRUE(config::save_credential(
            {"proj", "key", "chip-1", "0123456789abcdef", "rt", 1735689600123}));
        std::stop_source stop;
        Result<> r;
        std::jthread run([&] { r = run_agent(stop.get_token(), c.modo); });
        for (int i = 0; i < 500 && !std::filesystem::exists(config::state_path()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        stop.request_stop();
        run.join();
        EXPECT_TRUE(r) << r.error().message;
        EXPECT_EQ(log.lines_with("PC mantido acordado enquanto houver chipeira vinculada").size(),
                  c.pede ? 1u : 0u)
            << c.config;
    }
}

} // namespace
} // namespace sms::agente
