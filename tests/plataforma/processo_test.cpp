#include "plataforma/arquivos.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/programas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <thread>
#include <vector>

namespace sms {
namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

std::string cmd_exe() {
    return os::path_to_utf8(os::system_dir() / "cmd.exe");
}

#ifdef SMS_PROGRAMA_FALSO
// The test's stand-in program (Windows build): with "--preso" it never ends, with
// "--preso-com-filho" it starts a copy of itself that holds our pipe too, and never ends.
std::string programa_falso() {
    std::string p = SMS_PROGRAMA_FALSO;
    return p.starts_with('/') ? "Z:" + p : p; // Wine's drive for the Linux root
}
#endif

// A child that hangs, with a grandchild that holds the output pipe as well.
std::pair<std::string, std::vector<std::string>> hanging_child() {
#ifdef SMS_PROGRAMA_FALSO
    return {programa_falso(), {"--preso-com-filho"}};
#else
    return {"sh", {"-c", "echo antes; sleep 600 & sleep 600"}};
#endif
}

TEST(QuoteWindowsArgument, FollowsTheRuntimeSplittingRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"simples", "simples"},
        {"", "\"\""},
        {"com espaco", "\"com espaco\""},
        {"tab\there", "\"tab\there\""},
        {"linha\nnova", "\"linha\nnova\""},
        {"a\"b", "\"a\\\"b\""},                           // a"b -> "a\"b"
        {"C:\\Pasta\\", "C:\\Pasta\\"},                   // no quoting needed: kept as is
        {"C:\\Minha Pasta\\", "\"C:\\Minha Pasta\\\\\""}, // trailing \ doubled before the quote
        {"a\\\"b", "\"a\\\\\\\"b\""},                     // a\"b -> "a\\\"b"
        {"a\\\\b c", "\"a\\\\b c\""},                     // backslashes not before a quote stay
        {"\"", "\"\\\"\""},
        {"ação", "ação"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::quote_windows_argument(c.in), c.out) << c.in;
    }
}

TEST(QuoteWindowsArgument, WholeCommandLine) {
    std::vector<std::string> args = {"-NoProfile", "-Command", "Write-Output \"oi\""};
    EXPECT_EQ(os::windows_command_line("powershell", args),
              "powershell -NoProfile -Command \"Write-Output \\\"oi\\\"\"");
    EXPECT_EQ(os::windows_command_line("C:\\Program Files\\x.exe", {}),
              "\"C:\\Program Files\\x.exe\"");
}

TEST(RunProcess, ProgramThatCannotStartIsAnError) {
    std::vector<std::string> none;
    auto r = os::run_process("sms-programa-que-nao-existe-42", none);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
}

TEST(RunProcess, CapturesStandardOutputOnlyAndTheExitCode) {
    std::vector<std::string> args;
    std::string program;
    if (kWindows) {
        program = cmd_exe();
        args = {"/c", "echo saida& echo erro 1>&2& exit 3"};
    } else {
        program = "sh";
        args = {"-c", "echo saida; echo erro >&2; exit 3"};
    }
    auto r = os::run_process(program, args);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_NE(r->output.find("saida"), std::string::npos) << r->output;
    EXPECT_EQ(r->output.find("erro"), std::string::npos) << r->output;
}

TEST(RunProcess, ArgumentsArriveUnchanged) {
    if (kWindows) {
        GTEST_SKIP() << "checked through the quoting table";
    }
    std::vector<std::string> args = {"%s|", "um dois", "", "a\"b\\", "ação", "$HOME", "*"};
    auto r = os::run_process("printf", args);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->output, "um dois||a\"b\\|ação|$HOME|*|");
}

TEST(RunProcess, LargeOutputIsReadWhole) {
    std::vector<std::string> args;
    std::string program;
    if (kWindows) {
        program = cmd_exe();
        args = {"/c", "for /L %i in (1,1,5000) do @echo linha-de-teste-%i"};
    } else {
        program = "sh";
        args = {"-c", "i=1; while [ $i -le 5000 ]; do echo linha-de-teste-$i; i=$((i+1)); done"};
    }
    auto r = os::run_process(program, args);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->output.find("linha-de-teste-5000"), std::string::npos);
    EXPECT_GT(r->output.size(), 65536u); // more than one pipe buffer
}

TEST(RunProcess, OnWindowsABareNameIsNeverSearchedFor) {
    if (!kWindows) {
        GTEST_SKIP() << "the POSIX stand-in searches the PATH";
    }
    std::vector<std::string> args = {"/c", "exit 0"};
    auto r = os::run_process("cmd", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "programa sem caminho completo: cmd");
}

TEST(RunProcess, AHungChildIsEndedAtTheLimitWithWhatItStarted) {
    auto [program, args] = hanging_child();
    os::RunLimits limits;
    limits.limit = std::chrono::milliseconds(300);
    auto r = os::run_process_limited(program, args, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "o programa passou de 300 ms e foi encerrado");
    EXPECT_EQ(os::run_timed_out_text(std::chrono::seconds(30)),
              "o programa passou de 30 s e foi encerrado");
}

TEST(RunProcess, AHungChildIsEndedOnStop) {
    auto [program, args] = hanging_child();
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    os::RunLimits limits;
    limits.stop = stop.get_token();
    auto r = os::run_process_limited(program, args, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, os::kRunStoppedText);
}

TEST(RunProcess, AStopRequestedBeforehandEndsTheRunAtOnce) {
    auto [program, args] = hanging_child();
    std::stop_source stop;
    stop.request_stop();
    os::RunLimits limits;
    limits.stop = stop.get_token();
    limits.limit = std::chrono::minutes(10);
    auto r = os::run_process_limited(program, args, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, os::kRunStoppedText);
}

TEST(RunProcess, AChildWithinItsLimitGivesItsOutput) {
    std::vector<std::string> args;
    std::string program;
    if (kWindows) {
        program = cmd_exe();
        args = {"/c", "echo dentro"};
    } else {
        program = "sh";
        args = {"-c", "echo dentro"};
    }
    os::RunLimits limits;
    limits.limit = std::chrono::minutes(1);
    auto r = os::run_process_limited(program, args, limits);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->output.find("dentro"), std::string::npos);
}

} // namespace
} // namespace sms
