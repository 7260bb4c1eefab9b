#include "main/filtro_log.hpp"
#include "main/formato_log.hpp"
#include "main/registro_log.hpp"
#include "plataforma/registro.hpp"
#include "support/temp_dir.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace sms::registro {
namespace {

using spdlog::level::level_enum;
using namespace std::chrono_literals;

struct FilterCase {
    std::string diretivas;
    std::string target;
    level_enum level;
    bool passes;
};

TEST(FiltroLog, DirectivesWithPrefixMatching) {
    const std::vector<FilterCase> cases = {
        {"sms_agent=info", "sms_agent::modem", spdlog::level::info, true},
        {"sms_agent=info", "sms_agent", spdlog::level::warn, true},
        {"sms_agent=info", "sms_agent::modem", spdlog::level::debug, false},
        {"sms_agent=info", "outra_biblioteca", spdlog::level::err, false},
        {"sms_agent=warn", "sms_agent::nuvem", spdlog::level::info, false},
        {"sms_agent=warn", "sms_agent::nuvem", spdlog::level::warn, true},
        {"sms_agent=warn", "sms_agent::nuvem", spdlog::level::err, true},
        {"info", "outra_biblioteca", spdlog::level::info, true},
        {"warn,sms_agent::modem=trace", "sms_agent::modem", spdlog::level::trace, true},
        {"warn,sms_agent::modem=trace", "sms_agent::nuvem", spdlog::level::info, false},
        {"sms_agent::modem=trace,warn", "sms_agent::config", spdlog::level::warn, true},
        {"sms_agent=info,sms_agent::config=off", "sms_agent::config", spdlog::level::err, false},
        {"sms_agent=info,sms_agent::config=off", "sms_agent::modem", spdlog::level::info, true},
        {"SMS_AGENT=INFO", "sms_agent", spdlog::level::info, false}, // targets are exact text
        {"sms_agent=INFO", "sms_agent", spdlog::level::info, true},  // levels are not
        {"sms_agent", "sms_agent::modem", spdlog::level::trace, true},
        {" sms_agent = warn , ", "sms_agent", spdlog::level::warn, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        auto f = FiltroLog::parse(c.diretivas, warnings);
        EXPECT_EQ(f.permite(c.target, c.level), c.passes)
            << "diretivas=" << c.diretivas << " target=" << c.target << " level=" << c.level;
        EXPECT_TRUE(warnings.empty()) << c.diretivas;
    }
}

TEST(FiltroLog, BadDirectivesAreSkippedWithAWarning) {
    std::vector<std::string> warnings;
    auto f = FiltroLog::parse("sms_agent=loud,=info,a b,sms_agent::modem=warn", warnings);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(warnings[0].starts_with("ignoring `sms_agent=loud`: ")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("ignoring `=info`: ")) << warnings[1];
    EXPECT_TRUE(warnings[2].starts_with("ignoring `a b`: ")) << warnings[2];
    EXPECT_TRUE(f.permite("sms_agent::modem", spdlog::level::warn));
    EXPECT_FALSE(f.permite("sms_agent", spdlog::level::err));
}

TEST(FiltroLog, DefaultLetsOnlyTheProgramsInfoThrough) {
    auto f = FiltroLog::padrao();
    EXPECT_TRUE(f.permite("sms_agent::modem", spdlog::level::info));
    EXPECT_FALSE(f.permite("sms_agent::modem", spdlog::level::debug));
    EXPECT_FALSE(f.permite("curl", spdlog::level::err));
}

spdlog::details::log_msg message_at(std::chrono::system_clock::time_point t, const char* target,
                                    level_enum level, const char* text) {
    spdlog::details::log_msg m(target, level, text);
    m.time = t;
    return m;
}

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                          int us) {
    using namespace date;
    return sys_days{year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi} +
           std::chrono::seconds{s} + std::chrono::microseconds{us};
}

TEST(FormatoLog, LineLayout) {
    auto t = utc(2025, 1, 31, 14, 5, 9, 123456);
    auto m = message_at(t, "sms_agent::modem", spdlog::level::info,
                        "[Porta3 COM7] SMS de +5500000000 | código 4821");
    EXPECT_EQ(format_line(m, false), "2025-01-31T14:05:09.123456Z  INFO sms_agent::modem: "
                                     "[Porta3 COM7] SMS de +5500000000 | código 4821\n");
    EXPECT_EQ(format_line(message_at(t, "sms_agent", spdlog::level::warn, "x"), false),
              "2025-01-31T14:05:09.123456Z  WARN sms_agent: x\n");
    EXPECT_EQ(format_line(message_at(t, "sms_agent", spdlog::level::err, "x"), false),
              "2025-01-31T14:05:09.123456Z ERROR sms_agent: x\n");
    EXPECT_EQ(format_time(utc(2025, 1, 1, 0, 0, 0, 0)), "2025-01-01T00:00:00.000000Z");
}

TEST(FormatoLog, ColoursOnlyWhenAsked) {
    auto m = message_at(utc(2025, 1, 31, 0, 0, 0, 0), "sms_agent", spdlog::level::info, "oi");
    EXPECT_EQ(format_line(m, false).find('\x1b'), std::string::npos);
    auto coloured = format_line(m, true);
    EXPECT_NE(coloured.find('\x1b'), std::string::npos);
    EXPECT_NE(coloured.find("oi\n"), std::string::npos);
}

// A clock the test moves by hand.
struct FakeClock {
    std::mutex m;
    std::chrono::system_clock::time_point now;
    std::chrono::system_clock::time_point get() {
        std::lock_guard l(m);
        return now;
    }
    void set(std::chrono::system_clock::time_point t) {
        std::lock_guard l(m);
        now = t;
    }
};

class Logging : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeClock clock;
    std::mutex out_mutex;
    std::string terminal, errors;

    OpcoesRegistro options(bool with_terminal, std::optional<std::string> filter = std::nullopt,
                           bool no_colour = true) {
        OpcoesRegistro o;
        o.terminal = with_terminal;
        o.pasta = dir / "logs";
        o.filtro = std::move(filter);
        o.sem_cores = no_colour;
        o.relogio = [this] { return clock.get(); };
        o.saida = [this](std::string_view s) {
            std::lock_guard l(out_mutex);
            terminal.append(s);
        };
        o.erro = [this](std::string_view s) {
            std::lock_guard l(out_mutex);
            errors.append(s);
        };
        return o;
    }

    std::string file_of(const char* day) { return test::read_all(dir / "logs" / day); }
};

TEST_F(Logging, FileGetsTheProgramsLinesOnlyAndGuardFlushes) {
    clock.set(utc(2025, 1, 31, 10, 0, 0, 0));
    {
        auto guard = setup_logging(options(false));
        ASSERT_TRUE(guard);
        log::modem().info("[Porta1 COM3] pronto");
        log::get("plataforma_externa").error("não deve aparecer");
        log::modem().debug("nem isto");
    }
    auto text = file_of("agent.log.2025-01-31");
    EXPECT_NE(text.find(" INFO sms_agent::modem: [Porta1 COM3] pronto\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("não deve aparecer"), std::string::npos);
    EXPECT_EQ(text.find("nem isto"), std::string::npos);
    // After the guard is gone nothing is written anywhere.
    log::modem().error("depois");
    EXPECT_EQ(file_of("agent.log.2025-01-31").find("depois"), std::string::npos);
}

TEST_F(Logging, WarnFilterLeavesOnlyWarningsAndErrors) {
    clock.set(utc(2025, 1, 31, 10, 0, 0, 0));
    {
        auto guard = setup_logging(options(true, "sms_agent=warn"));
        ASSERT_TRUE(guard);
        log::nuvem().info("info");
        log::nuvem().warn("aviso");
        log::core().error("erro");
    }
    auto text = file_of("agent.log.2025-01-31");
    EXPECT_EQ(text.find("info"), std::string::npos);
    EXPECT_NE(text.find(" WARN sms_agent::nuvem: aviso"), std::string::npos);
    EXPECT_NE(text.find("ERROR sms_agent: erro"), std::string::npos);
    EXPECT_EQ(terminal.find("info"), std::string::npos);
    EXPECT_NE(terminal.find("aviso"), std::string::npos);
}

TEST_F(Logging, BadDirectiveIsReportedOnStandardError) {
    auto guard = setup_logging(options(false, "sms_agent=barulhento"));
    ASSERT_TRUE(guard);
    EXPECT_TRUE(errors.starts_with("ignoring `sms_agent=barulhento`: ")) << errors;
}

TEST_F(Logging, LinesAfterUtcMidnightGoToTheNextDaysFile) {
    clock.set(utc(2025, 1, 31, 23, 59, 59, 999999));
    {
        auto guard = setup_logging(options(false));
        ASSERT_TRUE(guard);
        log::core().info("antes");
        log::flush_all();
        clock.set(utc(2025, 2, 1, 0, 0, 0, 1));
        log::core().info("depois");
    }
    auto day1 = file_of("agent.log.2025-01-31");
    auto day2 = file_of("agent.log.2025-02-01");
    EXPECT_NE(day1.find("antes"), std::string::npos);
    EXPECT_EQ(day1.find("depois"), std::string::npos);
    EXPECT_NE(day2.find("depois"), std::string::npos);
    EXPECT_EQ(day2.find("antes"), std::string::npos);
}

TEST_F(Logging, SameDayAppendsToTheExistingFile) {
    clock.set(utc(2025, 1, 31, 8, 0, 0, 0));
    std::filesystem::create_directories(dir / "logs");
    test::write_all(dir / "logs" / "agent.log.2025-01-31", "linha antiga\n");
    {
        auto guard = setup_logging(options(false));
        log::core().info("nova");
    }
    auto text = file_of("agent.log.2025-01-31");
    EXPECT_TRUE(text.starts_with("linha antiga\n")) << text;
    EXPECT_NE(text.find("nova"), std::string::npos);
}

TEST_F(Logging, TerminalCopyHasColoursUnlessNoColor) {
    clock.set(utc(2025, 1, 31, 8, 0, 0, 0));
    {
        auto guard = setup_logging(options(true, std::nullopt, /*no_colour=*/false));
        log::core().info("colorido");
    }
    EXPECT_NE(terminal.find('\x1b'), std::string::npos);
    EXPECT_EQ(file_of("agent.log.2025-01-31").find('\x1b'), std::string::npos);
    terminal.clear();
    {
        auto guard = setup_logging(options(true, std::nullopt, /*no_colour=*/true));
        log::core().info("sem cor");
    }
    EXPECT_EQ(terminal.find('\x1b'), std::string::npos);
    EXPECT_NE(terminal.find(" INFO sms_agent: sem cor\n"), std::string::npos) << terminal;
}

TEST_F(Logging, WithoutTerminalNothingReachesStandardOutput) {
    {
        auto guard = setup_logging(options(false));
        log::core().info("só no arquivo");
    }
    EXPECT_TRUE(terminal.empty());
}

TEST_F(Logging, UnopenableFileLosesTheLineAndRetries) {
    clock.set(utc(2025, 1, 31, 8, 0, 0, 0));
    // A folder where the day's file should be: opening it fails.
    std::filesystem::create_directories(dir / "logs" / "agent.log.2025-01-31");
    {
        auto guard = setup_logging(options(false));
        log::core().info("perdida");
        log::flush_all();
        clock.set(utc(2025, 2, 1, 0, 0, 0, 0));
        log::core().info("gravada");
    }
    EXPECT_NE(errors.find("Couldn't create writer for logs: "), std::string::npos) << errors;
    EXPECT_NE(file_of("agent.log.2025-02-01").find("gravada"), std::string::npos);
}

TEST(SaidaArquivoDiario, FullQueueDropsNewLinesWithoutBlocking) {
    test::TempDir dir;
    SaidaArquivoDiario::Opcoes o;
    o.pasta = dir.path();
    o.capacidade = 3;
    o.relogio = [] { return utc(2025, 1, 31, 0, 0, 0, 0); };
    SaidaArquivoDiario sink(o);
    // Writer not started yet: the queue fills up.
    for (int i = 0; i < 5; ++i) {
        sink.log(message_at(utc(2025, 1, 31, 0, 0, 0, 0), "sms_agent", spdlog::level::info,
                            ("linha " + std::to_string(i)).c_str()));
    }
    EXPECT_EQ(sink.dropped(), 2u);
    sink.start();
    sink.close();
    auto text = test::read_all(dir / "agent.log.2025-01-31");
    EXPECT_NE(text.find("linha 2"), std::string::npos);
    EXPECT_EQ(text.find("linha 3"), std::string::npos);
}

} // namespace
} // namespace sms::registro
