#include "parse/linha_comando.hpp"

#include <gtest/gtest.h>

namespace sms::parse {
namespace {

struct SplitCase {
    std::string line;
    std::vector<std::string> expected; // program name first
};

TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
    const std::vector<SplitCase> cases = {
        {"sms-agent.exe", {"sms-agent.exe"}},
        {"", {""}},
        {"sms-agent.exe status", {"sms-agent.exe", "status"}},
        {"  sms-agent.exe   status  ", {"", "sms-agent.exe", "status"}},
        {"\"C:\\Program Files\\sms-agent.exe\" status",
         {"C:\\Program Files\\sms-agent.exe", "status"}},
        // The program name keeps its backslashes, even before a quote.
        {"C:\\dir\\\"x y\" a", {"C:\\dir\\\"x", "y a"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\"", {"p", ""}},
        {"p \"\" \"\"", {"p", "", ""}},
        {"p \\\"a", {"p", "\"a"}},         // 1 backslash + quote: literal quote
        {"p \\\\\"a b\"", {"p", "\\a b"}}, // 2 backslashes + quote: 1 backslash, grouping
        {"p \\\\\\\"a", {"p", "\\\"a"}},   // 3 + quote: 1 backslash and a literal quote
        {"p a\\\\b", {"p", "a\\\\b"}},     // backslashes not before a quote stay
        {"p \"C:\\dir\\\\\"", {"p", "C:\\dir\\"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}}, // "" inside quotes: literal quote
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p\ta\t\tb", {"p", "a", "b"}},
        {"p vincular ABCD-EFGH-JKMN --painel \"https://x.example/a b\"",
         {"p", "vincular", "ABCD-EFGH-JKMN", "--painel", "https://x.example/a b"}},
        {"p ação \"código único\"", {"p", "ação", "código único"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_windows_command_line(c.line), c.expected) << "line: " << c.line;
    }
}

} // namespace
} // namespace sms::parse
