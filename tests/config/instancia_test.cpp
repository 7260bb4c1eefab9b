#include "config/instancia.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/processo_vivo.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No process has this id: Linux's pid_max is at most 2^22, Windows's ids stay far below it.
constexpr std::uint32_t kGonePid = 0x7FFFFFF0;

const std::string kRunning = "o agente já está rodando neste PC";

class Instancia : public ::testing::Test {
protected:
    Instancia() { fs::create_directories(config::data_dir()); }
    test::DataRoot root;
    // A refused take waits for the holder's record with this sleep, which counts instead.
    int sleeps = 0;
    EsperaDono counted() {
        EsperaDono e;
        e.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
        return e;
    }
};

TEST_F(Instancia, TheHolderIsNamedInTheRecordUntilItEnds) {
    const DonoAgente me{ModoAgente::Servico, os::current_process_id()};
    {
        auto held = take_instance_lock(ModoAgente::Servico);
        ASSERT_TRUE(held) << held.error().message;
        EXPECT_EQ(parse_owner(test::read_all(instance_owner_path())), me);
        EXPECT_EQ(running_agent(), me);
    }
    EXPECT_FALSE(fs::exists(instance_owner_path()));
    EXPECT_EQ(running_agent(), std::nullopt);
    // Released means free: the next agent gets it.
    EXPECT_TRUE(take_instance_lock(ModoAgente::Executar));
}

TEST_F(Instancia, ASecondAgentIsRefusedWithTheHoldersModeAndPid) {
    const auto pid = std::to_string(os::current_process_id());
    for (auto [modo, named] : {std::pair{ModoAgente::Servico, "serviço SmsOlvanAgent, PID "},
                               std::pair{ModoAgente::Executar, "executar, PID "}}) {
        auto held = take_instance_lock(modo);
        ASSERT_TRUE(held) << held.error().message;
        for (auto segundo : {ModoAgente::Servico, ModoAgente::Executar}) {
            sleeps = 0;
            auto again = take_instance_lock(segundo, counted());
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().message, kRunning + " (" + named + pid + ")");
            EXPECT_TRUE(again.error().causes.empty());
            EXPECT_EQ(sleeps, 0) << "the record was there: no wait";
        }
        // The refused one leaves the holder's record alone.
        EXPECT_EQ(running_agent(), (DonoAgente{modo, os::current_process_id()}));
    }
}

TEST_F(Instancia, ARefusedAgentWaitsBrieflyForTheRecordThenRefusesAnyway) {
    // The holder between its lock and its record: a record that appears during the wait names
    // it; none at all still refuses, without a name.
    os::TravaArquivo lock = std::move(**os::TravaArquivo::try_take(instance_lock_path()));
    EsperaDono e = counted();
    e.sleep = [this](std::chrono::milliseconds) {
        if (++sleeps == 3) {
            test::write_all(instance_owner_path(),
                            owner_text({ModoAgente::Executar, os::current_process_id()}));
        }
    };
    auto r = take_instance_lock(ModoAgente::Executar, e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              kRunning + " (executar, PID " + std::to_string(os::current_process_id()) + ")");
    EXPECT_EQ(sleeps, 3);

    fs::remove(instance_owner_path());
    sleeps = 0;
    auto unnamed = take_instance_lock(ModoAgente::Executar, counted());
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message, kRunning);
    EXPECT_EQ(sleeps, 20) << "1 s in steps of 50 ms";
}

TEST_F(Instancia, ARecordLeftByACrashIsNeitherRunningNorInTheWay) {
    test::write_all(instance_owner_path(), owner_text({ModoAgente::Servico, kGonePid}));
    EXPECT_EQ(running_agent(), std::nullopt);
    auto held = take_instance_lock(ModoAgente::Executar);
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(running_agent(), (DonoAgente{ModoAgente::Executar, os::current_process_id()}));
}

TEST(InstanciaRegistro, OnlyOurOwnRecordsAreRead) {
    EXPECT_EQ(owner_text({ModoAgente::Servico, 412}), R"({"modo":"servico","pid":412})");
    EXPECT_EQ(owner_text({ModoAgente::Executar, 7}), R"({"modo":"executar","pid":7})");
    EXPECT_EQ(parse_owner(R"({"pid":412,"modo":"servico"})"),
              (DonoAgente{ModoAgente::Servico, 412}));
    for (const char* bad : {"", "{}", "[]", "null", R"({"modo":"servico"})", R"({"pid":412})",
                            R"({"modo":"janela","pid":412})", R"({"modo":"servico","pid":0})",
                            R"({"modo":"servico","pid":-4})", R"({"modo":"servico","pid":4.5})",
                            R"({"modo":"servico","pid":"412"})",
                            R"({"modo":"servico","pid":4294967296})", "{\"modo\":\"servico\""}) {
        EXPECT_EQ(parse_owner(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(describe_owner({ModoAgente::Servico, 412}), "serviço SmsOlvanAgent, PID 412");
    EXPECT_EQ(describe_owner({ModoAgente::Executar, 9}), "executar, PID 9");
}

TEST(ProcessoVivo, ThisOneRunsAndAnUnusedIdDoesNot) {
    EXPECT_TRUE(os::process_running(os::current_process_id()));
    EXPECT_FALSE(os::process_running(kGonePid));
    EXPECT_FALSE(os::process_running(0));
}

} // namespace
} // namespace sms::config
