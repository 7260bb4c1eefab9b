// Damaged files met by the commands: "status" shows whatever estado.json holds, as is, and
// the agent refuses to start on a damaged config.json; neither changes the file.
#include "config/configuracao.hpp"
#include "config/pasta_dados.hpp"
#include "main/agente.hpp"
#include "main/cli/comandos.hpp"
#include "support/arquivos_ruins.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>

namespace sms::cli {
namespace {

namespace fs = std::filesystem;

struct Captured {
    std::string out, err;
    Terminal terminal() {
        return {[this](std::string_view s) { out.append(s); },
                [this](std::string_view s) { err.append(s); }};
    }
};

const std::string kState = "{\n  \"atualizadoEm\": \"2026-03-01T14:05:09.120Z\",\n"
                           "  \"chipeiras\": {}\n}";
const std::string kStateRepeated = "{\"chipeiras\": {}, \"chipeiras\": []}";

class RuinsEstado : public testing::TestWithParam<test::ArquivoRuim> {
protected:
    test::DataRoot root_;
};

TEST_P(RuinsEstado, StatusPrintsTheFileAsIsAndLeavesIt) {
    const auto bytes = GetParam().bytes();
    fs::create_directories(root_.data());
    test::write_all(config::state_path(), bytes);

    Captured c;
    EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
    EXPECT_TRUE(c.err.empty()) << c.err.substr(0, 300);
    // Compared piece by piece: a failure must not print 100 MB.
    const std::string head = "Serviço: não instalado\n";
    ASSERT_EQ(c.out.size(), head.size() + bytes.size() + 1);
    EXPECT_EQ(c.out.substr(0, head.size()), head);
    EXPECT_TRUE(std::string_view(c.out).substr(head.size(), bytes.size()) == bytes);
    EXPECT_EQ(c.out.back(), '\n');
    EXPECT_TRUE(test::read_all(config::state_path()) == bytes) << "estado.json changed";
}

INSTANTIATE_TEST_SUITE_P(Damaged, RuinsEstado,
                         testing::ValuesIn(test::arquivos_ruins(kState, kStateRepeated)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RuinsEstadoPasta, FolderInPlaceOfTheStateFileIsNoStateAndStays) {
    test::DataRoot root;
    fs::create_directories(config::state_path());
    Captured c;
    EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
    EXPECT_EQ(c.out, "Sem estado ainda: o agente não rodou nesta máquina.\n");
    EXPECT_TRUE(fs::is_directory(config::state_path()));
}

class RuinsConfigAgente : public testing::TestWithParam<test::ArquivoRuim> {
protected:
    test::DataRoot root_;
};

// The run ends at once with the reader's error, before any task or the queue folder exists.
TEST_P(RuinsConfigAgente, AgentDoesNotStartAndLeavesTheFile) {
    const auto bytes = GetParam().bytes();
    fs::create_directories(root_.data());
    test::write_all(config::config_path(), bytes);

    std::stop_source never;
    auto r = agente::run_agent(never.get_token(), config::ModoAgente::Executar);
    ASSERT_FALSE(r) << "the agent ran on a damaged config.json";
    EXPECT_TRUE(test::mensagem_clara(r.error().message))
        << r.error().message.size() << " bytes: " << r.error().message.substr(0, 300);
    EXPECT_FALSE(fs::exists(config::queue_dir()));
    EXPECT_TRUE(test::read_all(config::config_path()) == bytes) << "config.json changed";
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, RuinsConfigAgente,
    testing::ValuesIn(test::arquivos_ruins(std::string(config::kDefaultConfigText),
                                           R"({"ports": [], "baudRate": 9600, "baudRate": 1})")),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sms::cli
