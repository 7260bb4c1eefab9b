// The Windows usage text, line by line as it is published.
#include "main/cli/uso.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sms::cli {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) {
            return lines;
        }
        start = nl + 1;
    }
}

TEST(UsageText, SixteenLinesWithTheEmptyOnesInPlace) {
    auto lines = lines_of(usage_text());
    ASSERT_EQ(lines.size(), 16u);
    for (size_t i = 0; i < lines.size(); ++i) {
        bool should_be_empty = (i == 1 || i == 11 || i == 14);
        EXPECT_EQ(lines[i].empty(), should_be_empty) << "line " << i + 1;
    }
    EXPECT_EQ(lines[0], "SMS Olvan - agente da chipeira");
    EXPECT_EQ(lines[5], "  sms-agent instalar                           instala e inicia o serviço "
                        "do Windows (como administrador)");
    EXPECT_EQ(lines[12], "No PowerShell, para esperar o comando terminar e ver a saída (o "
                         "sms-agent é um programa de");
    EXPECT_EQ(lines[13], "janela), use um pipe:  .\\sms-agent.exe status | Out-Host");
    EXPECT_EQ(lines[15],
              "Arquivos: %ProgramData%\\SmsOlvan (config.json, credenciais, fila, logs)");
}

} // namespace
} // namespace sms::cli
