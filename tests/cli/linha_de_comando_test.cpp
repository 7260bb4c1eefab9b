#include "config/fila_morta.hpp"
#include "config/instancia.hpp"
#include "config/pasta_dados.hpp"
#include "main/cli/argumentos.hpp"
#include "main/cli/comandos.hpp"
#include "main/cli/escolha_chipeira.hpp"
#include "main/cli/relatorio_erro.hpp"
#include "main/cli/uso.hpp"
#include "plataforma/processo_vivo.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sms::cli {
namespace {

using Args = std::vector<std::string>;

struct Captured {
    std::string out, err;
    Terminal terminal() {
        return {[this](std::string_view s) { out.append(s); },
                [this](std::string_view s) { err.append(s); }};
    }
};

TEST(Dispatch, AnythingButTheEightWordsPrintsUsageAndSucceeds) {
    for (const Args& args : {Args{"STATUS"}, Args{"--help"}, Args{"Status"}, Args{"ajuda", "x"},
                             Args{""}, Args{"vincular "}}) {
        Captured c;
        EXPECT_EQ(dispatch(args, c.terminal()), 0) << args[0];
        EXPECT_EQ(c.out, usage_text() + "\n") << args[0];
        EXPECT_TRUE(c.err.empty());
    }
}

TEST(Dispatch, FailedCommandReportsOnStandardErrorWithStatusOne) {
    test::DataRoot root;
    Captured c;
    EXPECT_EQ(dispatch({"vincular", "--chipeira", "COM3", "ABCD-EFGH-JKMN"}, c.terminal()), 1);
    EXPECT_EQ(c.err,
              "Error: uso: sms-agent vincular <CÓDIGO> [--chipeira <COM>] [--painel <URL>]\n");
    EXPECT_TRUE(c.out.empty());
}

TEST(FindOption, FirstExactMatchTakesTheNextArgumentWhateverItIs) {
    struct Case {
        Args args;
        const char* name;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"vincular", "CODE", "--chipeira", "COM3"}, "--chipeira", "COM3"},
        {{"vincular", "CODE", "--chipeira"}, "--chipeira", std::nullopt},
        {{"vincular", "CODE", "--painel"}, "--painel", std::nullopt},
        {{"vincular", "CODE"}, "--painel", std::nullopt},
        {{"vincular", "CODE", "--chipeira", "--painel", "x"}, "--chipeira", "--painel"},
        {{"vincular", "--chipeira", "COM1", "--chipeira", "COM2"}, "--chipeira", "COM1"},
        {{"vincular", "CODE", "--CHIPEIRA", "COM3"}, "--chipeira", std::nullopt},
        {{"--painel", "https://a.example"}, "--painel", "https://a.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_option(c.args, c.name), c.expected) << c.name;
    }
}

TEST(LinkingCode, IsTheSecondArgumentUnlessItIsAnOption) {
    EXPECT_EQ(linking_code({"vincular", "ABCD-EFGH-JKMN"}), "ABCD-EFGH-JKMN");
    EXPECT_EQ(linking_code({"vincular", "ABCD-EFGH-JKMN", "--chipeira"}), "ABCD-EFGH-JKMN");
    EXPECT_EQ(linking_code({"vincular"}), fail(std::string(kUsageVincular)));
    EXPECT_EQ(linking_code({"vincular", "--chipeira", "COM3", "ABCD-EFGH-JKMN"}),
              fail(std::string(kUsageVincular)));
    EXPECT_EQ(linking_code({"vincular", "-x"}), "-x");
}

// The code as people type it, read aloud in groups: the words up to the first option are
// joined when together they make 12 letters and digits. One word stays as typed (the panel
// judges it). Anything else left on the line stops the command before the panel sees a code.
TEST(LinkingCode, WordsAreJoinedIntoOneCodeOrRefusedWithTheUsage) {
    const std::string kSemCodigo = "o código não foi enviado ao painel";
    struct Case {
        Args args;
        std::optional<std::string> code;
        std::string cause; // when refused; empty: no cause
    };
    const Case cases[] = {
        {{"vincular", "HYJ7", "KDDR", "7KMP"}, "HYJ7KDDR7KMP", ""},
        {{"vincular", "hyj7", "kddr", "7kmp", "--chipeira", "COM3"}, "HYJ7KDDR7KMP", ""},
        {{"vincular", "HYJ7-", "KDDR-", "7KMP"}, "HYJ7KDDR7KMP", ""},
        {{"vincular", "HYJ7", "-", "KDDR", "-", "7KMP", "--painel", "http://x"},
         "HYJ7KDDR7KMP",
         ""},
        {{"vincular", "HY", "J7KDDR7", "KMP"}, "HYJ7KDDR7KMP", ""},
        // Options in any order after the code, each with its value, leave nothing over.
        {{"vincular", "HYJ7", "KDDR", "7KMP", "--painel", "http://x", "--chipeira", "com3"},
         "HYJ7KDDR7KMP",
         ""},
        // One word is the code as typed, whatever it looks like.
        {{"vincular", "hyj7-kddr-7kmp"}, "hyj7-kddr-7kmp", ""},
        {{"vincular", "HYJ7"}, "HYJ7", ""},
        // Too few or too many letters together.
        {{"vincular", "HYJ7", "KDDR"},
         std::nullopt,
         "\"HYJ7 KDDR\" não é um código: ele tem 12 letras e números (ex.: ABCD-EFGH-JKMN); " +
             kSemCodigo},
        {{"vincular", "HYJ7", "KDDR", "7KMPX"},
         std::nullopt,
         "\"HYJ7 KDDR 7KMPX\" não é um código: ele tem 12 letras e números (ex.: "
         "ABCD-EFGH-JKMN); " +
             kSemCodigo},
        {{"vincular", "HYJ7", "KDDR", "7KMP", "X"},
         std::nullopt,
         "sobrou \"X\" depois do código; " + kSemCodigo},
        // Extra words after a whole code, or after the options: a port typed without its option,
        // a misspelt option.
        {{"vincular", "HYJ7-KDDR-7KMP", "COM3"},
         std::nullopt,
         "sobrou \"COM3\" depois do código; " + kSemCodigo},
        {{"vincular", "HYJ7KDDR7KMP", "--chipeira", "COM3", "COM4"},
         std::nullopt,
         "sobrou \"COM4\" depois do código; " + kSemCodigo},
        {{"vincular", "HYJ7", "KDDR", "7KMP", "--chipera", "COM3"},
         std::nullopt,
         "sobrou \"--chipera COM3\" depois do código; " + kSemCodigo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto got = linking_code(c.args);
        if (c.code) {
            EXPECT_EQ(got, *c.code);
            continue;
        }
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, kUsageVincular);
        EXPECT_EQ(got.error().causes, std::vector<std::string>{c.cause});
    }
}

// Refused before anything else: no chipeira is looked for and no panel is asked.
TEST(Dispatch, CodeWithWordsLeftOverIsRefusedWithTheUsage) {
    test::DataRoot root;
    Captured c;
    EXPECT_EQ(dispatch({"vincular", "HYJ7", "KDDR", "7KMP", "COM3"}, c.terminal()), 1);
    EXPECT_EQ(c.err, "Error: uso: sms-agent vincular <CÓDIGO> [--chipeira <COM>] [--painel <URL>]\n"
                     "\nCaused by:\n"
                     "    sobrou \"COM3\" depois do código; o código não foi enviado ao painel\n");
    EXPECT_TRUE(c.out.empty());
}

TEST(ChooseChipeira, ModesPortsAndMessages) {
    const std::vector<Candidata> attached = {
        {"aaaa", {"COM3", "COM4", "COM5"}},
        {"bbbb", {"COM9", "COM10"}},
        {"cccc", {"COM10", "COM11"}},
        {"dddd", {"COM12"}},
    };
    struct Case {
        std::set<std::string> linked;
        std::optional<std::string> port;
        Modo mode;
        std::string expected; // key, or "!" + error text
    };
    const std::vector<Case> cases = {
        {{}, "com12", Modo::SemVinculo, "dddd"},
        {{}, "COM1", Modo::SemVinculo, "!nenhuma chipeira ligada usa a porta COM1"},
        {{}, "COM10", Modo::SemVinculo, "bbbb"},      // first in detection order
        {{"aaaa"}, "COM4", Modo::SemVinculo, "aaaa"}, // the mode plays no part with a port
        {{}, "COM4", Modo::Vinculada, "aaaa"},
        {{"aaaa", "bbbb", "cccc"}, std::nullopt, Modo::SemVinculo, "dddd"},
        {{"bbbb"}, std::nullopt, Modo::Vinculada, "bbbb"},
        {{"aaaa", "bbbb", "cccc", "dddd"},
         std::nullopt,
         Modo::SemVinculo,
         "!nenhuma chipeira sem vinculação ligada"},
        {{}, std::nullopt, Modo::Vinculada, "!nenhuma chipeira vinculada ligada"},
        {{"bbbb", "cccc"},
         std::nullopt,
         Modo::SemVinculo,
         "!há 2 chipeiras: escolha com --chipeira <COM>. Opções: COM3/COM4/COM5 | COM12"},
        {{"zzzz"}, std::nullopt, Modo::Vinculada, "!nenhuma chipeira vinculada ligada"},
    };
    for (const auto& c : cases) {
        auto r = choose_chipeira(attached, c.linked, c.port, c.mode);
        std::string got = r ? *r : "!" + r.error().message;
        EXPECT_EQ(got, c.expected) << "port=" << c.port.value_or("-");
    }
    auto none = choose_chipeira({}, {}, std::nullopt, Modo::SemVinculo);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "nenhuma chipeira sem vinculação ligada");
}

TEST(ErrorReport, CausesAreNumberedOnlyWhenSeveral) {
    EXPECT_EQ(format_error_report(Error("falhou")), "Error: falhou\n");
    EXPECT_EQ(format_error_report(Error("falhou", {"porque sim"})),
              "Error: falhou\n\nCaused by:\n    porque sim\n");
    EXPECT_EQ(format_error_report(Error("falhou", {"a", "b"})),
              "Error: falhou\n\nCaused by:\n    0: a\n    1: b\n");
}

class Status : public ::testing::Test {
protected:
    test::DataRoot root;
};

TEST_F(Status, WithoutStateFileOnlyTheNoStateLine) {
    Captured c;
    EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
    EXPECT_EQ(c.out, "Sem estado ainda: o agente não rodou nesta máquina.\n");
    EXPECT_FALSE(std::filesystem::exists(root.data())) << "status must create nothing";
}

TEST_F(Status, PrintsServiceStateAndTheFileAsIs) {
    std::filesystem::create_directories(root.data());
    const std::string state = "{\n  \"chipeiras\": {},\n  \"x\": \"ação\"\n}";
    test::write_all(config::state_path(), state);
    Captured c;
    EXPECT_EQ(dispatch({"status", "extra", "ignored"}, c.terminal()), 0);
    EXPECT_EQ(c.out, "Serviço: não instalado\n" + state + "\n");
}

TEST_F(Status, NamesTheAgentThatRunsNow) {
    std::filesystem::create_directories(root.data());
    const std::string pid = std::to_string(os::current_process_id());
    const std::string state = "{\n  \"chipeiras\": {}\n}";
    {
        auto held = config::take_instance_lock(config::ModoAgente::Executar);
        ASSERT_TRUE(held) << held.error().message;
        Captured c;
        EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
        EXPECT_EQ(c.out, "Serviço: não instalado\nAgente: rodando em primeiro plano, PID " + pid +
                             "\nSem estado ainda: o agente está iniciando.\n");
        test::write_all(config::state_path(), state);
        c = {};
        EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
        EXPECT_EQ(c.out, "Serviço: não instalado\nAgente: rodando em primeiro plano, PID " + pid +
                             "\n" + state + "\n");
    }
    {
        auto held = config::take_instance_lock(config::ModoAgente::Servico);
        ASSERT_TRUE(held) << held.error().message;
        Captured c;
        EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
        EXPECT_EQ(c.out, "Serviço: não instalado\nAgente: rodando como serviço\n" + state + "\n");
    }
    // Ended: the state file stays, the line goes.
    Captured c;
    EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
    EXPECT_EQ(c.out, "Serviço: não instalado\n" + state + "\n");
}

TEST_F(Status, RefusedSmsAreCountedAboveTheFile) {
    std::filesystem::create_directories(root.data());
    const std::string state = "{\n  \"filaPendente\": 0,\n  \"filaRecusada\": 2\n}";
    test::write_all(config::state_path(), state);
    Captured c;
    EXPECT_EQ(dispatch({"status"}, c.terminal()), 0);
    EXPECT_EQ(c.out, "Serviço: não instalado\nSMS recusados pelo painel: 2 (guardados na pasta "
                     "\"recusadas\" da fila)\n" +
                         state + "\n");
}

// A retired chipeira's SMS wait in the same folder, but the panel never refused them: status
// names each kind by the reason written beside it.
TEST_F(Status, SmsOfARetiredChipeiraAreNotCalledRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> reasons; // one queued SMS set aside per reason
        std::string lines;
    };
    const std::string refused = "SMS recusados pelo painel: ";
    const std::string unlinked = "SMS de chipeira desvinculada, não entregues: ";
    const std::string where = " (guardados na pasta \"recusadas\" da fila)\n";
    const std::vector<Case> cases = {
        {"only retired", {"desvinculada", "desvinculada"}, unlinked + "2" + where},
        {"both kinds",
         {"desvinculada", "o painel recusou o SMS: INVALID_ARGUMENT"},
         refused + "1" + where + unlinked + "1" + where},
        {"reason file missing counts as refused", {""}, refused + "1" + where},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root.data());
        std::filesystem::create_directories(config::queue_dir());
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            const auto entry = config::queue_dir() / ("sms" + std::to_string(i) + ".json");
            test::write_all(entry, "{}");
            ASSERT_TRUE(config::move_to_dead_letter(entry, c.reasons[i]));
            if (c.reasons[i].empty()) {
                auto note = config::dead_letter_dir(config::queue_dir()) / entry.filename();
                note += ".motivo.txt";
                std::filesystem::remove(note);
            }
        }
        const std::string state =
            "{\n  \"filaPendente\": 0,\n  \"filaRecusada\": " + std::to_string(c.reasons.size()) +
            "\n}";
        test::write_all(config::state_path(), state);
        Captured out;
        EXPECT_EQ(dispatch({"status"}, out.terminal()), 0);
        EXPECT_EQ(out.out, "Serviço: não instalado\n" + c.lines + state + "\n");
    }
}

} // namespace
} // namespace sms::cli
