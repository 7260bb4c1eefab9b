#include "plataforma/processo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace sms {
namespace {

constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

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
        program = "cmd";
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
        program = "cmd";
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

} // namespace
} // namespace sms
