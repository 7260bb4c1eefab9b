#include "config/pasta_dados.hpp"
#include "parse/linha_comando.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/programas.hpp"
#include "servico/gerenciador_falso.hpp"
#include "servico/instalacao.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace sms::servico {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// By full path on Windows; the bare names on the POSIX stand-in.
const std::string kIcacls = os::system_program(os::Programa::Icacls);
const std::string kPowerShell = os::system_program(os::Programa::PowerShell);

struct Execucao {
    std::string program;
    Args args;
};

// One installation against the scripted manager: a data folder of its own, a runner that
// records every program started, a clock that only records pauses.
struct Instalacao : ::testing::Test {
    test::DataRoot root;
    test::GerenciadorFalso scm;
    test::TempDir atalhos;
    std::map<std::string, std::string> vars = {
        {"ProgramData", (atalhos / "pd").string()},
        {"PUBLIC", (atalhos / "pub").string()},
    };
    std::deque<std::string> estados{"não instalado"}; // query_service_state, last one repeats
    std::vector<Execucao> runs;
    std::function<Result<os::ProcessResult>(const Execucao&)> resposta = [](const Execucao&) {
        return Result<os::ProcessResult>(os::ProcessResult{"", 0});
    };
    int copias = 0;
    int falhas_de_copia = 0;
    bool mesmo_arquivo = false;
    std::vector<std::filesystem::path> copia_de, copia_para;
    std::vector<std::chrono::milliseconds> pausas;
    std::chrono::steady_clock::time_point relogio{}; // moves only with the pauses
    std::string impresso;
    bool tem_gerenciador = true;

    std::filesystem::path exe() const { return root.root() / "Downloads" / "sms-agent.exe"; }
    std::filesystem::path start_menu() const {
        return atalhos / "pd" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    }
    std::filesystem::path desktop() const { return atalhos / "pub" / "Desktop"; }

    Ambiente ambiente() {
        Ambiente a;
        a.has_manager = [this] { return tem_gerenciador; };
        a.query_state = [this] {
            scm.calls.push_back("query");
            auto s = estados.front();
            if (estados.size() > 1) {
                estados.pop_front();
            }
            return s;
        };
        a.open_manager = [this](bool create) { return scm.open(create); };
        a.executable = [this] { return Result<std::filesystem::path>(exe()); };
        a.same_file = [this](const auto&, const auto&) { return mesmo_arquivo; };
        a.copy = [this](const std::filesystem::path& from,
                        const std::filesystem::path& to) -> Result<> {
            ++copias;
            scm.calls.push_back("copy");
            copia_de.push_back(from);
            copia_para.push_back(to);
            if (copias <= falhas_de_copia) {
                return fail("O arquivo já está sendo usado por outro processo (os error 32)");
            }
            return {};
        };
        a.run = [this](std::string_view program, std::span<const std::string> args) {
            Execucao r{std::string(program), Args(args.begin(), args.end())};
            runs.push_back(r);
            return resposta(r);
        };
        a.sleep = [this](std::chrono::milliseconds d) {
            pausas.push_back(d);
            relogio += d;
        };
        a.now = [this] { return relogio; };
        a.env = [this](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        a.print = [this](std::string_view s) { impresso.append(s); };
        return a;
    }

    std::string dados() const { return os::path_to_utf8(config::data_dir()); }
    std::string alvo() const { return os::path_to_utf8(config::installed_exe_path()); }
    std::string linhas_de_instalacao() const {
        return "Serviço \"SmsOlvanAgent\" instalado em " + alvo() +
               " e iniciado.\nEle inicia junto com o Windows. Logs: " +
               os::path_to_utf8(config::logs_dir()) + "\n";
    }
    std::string linha_de_remocao() const {
        return "Serviço \"SmsOlvanAgent\" removido. A credencial e a fila continuam em " + dados() +
               ".\n";
    }
    std::vector<Execucao> runs_of(const std::string& program) const {
        std::vector<Execucao> out;
        for (const auto& r : runs) {
            if (r.program == program) {
                out.push_back(r);
            }
        }
        return out;
    }
    long count(const std::string& call) const {
        return std::count(scm.calls.begin(), scm.calls.end(), call);
    }
    std::chrono::milliseconds paused() const {
        std::chrono::milliseconds total{0};
        for (auto p : pausas) {
            total += p;
        }
        return total;
    }
};

TEST_F(Instalacao, FreshInstallCreatesConfiguresStartsAndPrintsTwoLines) {
    ASSERT_TRUE(install_service(ambiente()));

    EXPECT_THAT(scm.calls,
                ElementsAre("query", "copy", "open manager to create", "create", "description",
                            "failure actions", "start", "close service", "close manager"));
    ASSERT_TRUE(scm.created);
    EXPECT_EQ(scm.created->name, L"SmsOlvanAgent");
    EXPECT_EQ(scm.created->display_name, "SMS Olvan - Agente da chipeira");
    EXPECT_EQ(scm.created->executable, config::installed_exe_path());
    EXPECT_THAT(scm.created->arguments, ElementsAre("servico"));
    EXPECT_EQ(scm.description,
              "Lê a chipeira (portas COM) e envia status e SMS ao painel SMS Olvan.");
    ASSERT_TRUE(scm.actions);
    EXPECT_THAT(scm.actions->restart_after, ElementsAre(5000ms, 5000ms, 5000ms));
    EXPECT_EQ(scm.actions->reset_after, std::chrono::seconds(86400));
    EXPECT_TRUE(scm.actions->on_error_exit);

    EXPECT_TRUE(std::filesystem::is_directory(config::data_dir()));
    ASSERT_EQ(copias, 1);
    EXPECT_EQ(copia_de[0], exe());
    EXPECT_EQ(copia_para[0], config::installed_exe_path());

    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].program, kIcacls);
    EXPECT_EQ(runs[0].args, icacls_grant_arguments(config::data_dir()));
    EXPECT_EQ(runs[1].program, kIcacls);
    EXPECT_EQ(runs[1].args, icacls_reset_arguments(config::data_dir()));
    auto menu =
        shortcut_command(start_menu() / "SMS Olvan - Agente.lnk", config::installed_exe_path());
    auto desk =
        shortcut_command(desktop() / "SMS Olvan - Agente.lnk", config::installed_exe_path());
    EXPECT_EQ(runs[2].program, kPowerShell);
    EXPECT_EQ(runs[2].args, menu.args);
    EXPECT_EQ(runs[3].program, kPowerShell);
    EXPECT_EQ(runs[3].args, desk.args);

    EXPECT_EQ(impresso, linhas_de_instalacao());
    EXPECT_TRUE(pausas.empty());
    EXPECT_EQ(scm.open_handles, 0);
}

// Installing over a service changes it in place (ChangeServiceConfigW on the open handle); a
// delete and create would fail with 1072 while any other program holds a handle on it.
TEST_F(Instalacao, InstalledServiceIsStoppedCopiedOverAndChangedInPlaceNeverDeleted) {
    estados = {"rodando"};
    scm.states = {os::ServiceState::Running, os::ServiceState::StopPending,
                  os::ServiceState::Stopped};

    ASSERT_TRUE(install_service(ambiente()));

    EXPECT_THAT(scm.calls,
                ElementsAre("query", "open manager to create", "open service for update", "state",
                            "stop", "state", "state", "copy", "reconfigure", "description",
                            "failure actions", "start", "close service", "close manager"));
    ASSERT_TRUE(scm.reconfigured);
    EXPECT_EQ(scm.reconfigured->name, L"SmsOlvanAgent");
    EXPECT_EQ(scm.reconfigured->display_name, "SMS Olvan - Agente da chipeira");
    EXPECT_EQ(scm.reconfigured->executable, config::installed_exe_path());
    EXPECT_THAT(scm.reconfigured->arguments, ElementsAre("servico"));
    EXPECT_EQ(scm.description,
              "Lê a chipeira (portas COM) e envia status e SMS ao painel SMS Olvan.");
    ASSERT_TRUE(scm.actions);
    EXPECT_TRUE(scm.actions->on_error_exit);
    EXPECT_THAT(pausas, ElementsAre(500ms, 500ms));
    // Nothing was removed, so only the install's two lines.
    EXPECT_EQ(impresso, linhas_de_instalacao());
    EXPECT_EQ(scm.open_handles, 0);
}

TEST_F(Instalacao, StoppedInstalledServiceIsChangedAndStartedWithoutAStop) {
    estados = {"parado"};
    scm.states = {os::ServiceState::Stopped};

    ASSERT_TRUE(install_service(ambiente()));

    EXPECT_THAT(scm.calls,
                ElementsAre("query", "open manager to create", "open service for update", "state",
                            "copy", "reconfigure", "description", "failure actions", "start",
                            "close service", "close manager"));
    EXPECT_TRUE(pausas.empty());
}

TEST_F(Instalacao, OldServiceThatNeverStopsFailsTheInstallAfterThirtySecondsAndIsLeftAlone) {
    estados = {"rodando"};
    scm.states = {os::ServiceState::Running};

    auto r = install_service(ambiente());

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "o serviço antigo não parou em 30 segundos e a nova versão não "
                                 "foi instalada: tente de novo em instantes");
    EXPECT_EQ(paused(), 30s);
    EXPECT_EQ(pausas, std::vector<std::chrono::milliseconds>(60, 500ms));
    // Sent again while it runs: one sent during its start is refused.
    EXPECT_EQ(count("stop"), 61);
    for (const char* never : {"copy", "reconfigure", "create", "delete", "start"}) {
        EXPECT_EQ(count(never), 0) << never;
    }
    EXPECT_TRUE(impresso.empty());
    EXPECT_EQ(scm.open_handles, 0);
}

TEST_F(Instalacao, FailedOpenOfTheOldServiceEndsTheInstall) {
    estados = {"rodando"};
    scm.open_update_error = Error("Acesso negado. (os error 5)");

    auto r = install_service(ambiente());

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Acesso negado. (os error 5)");
    EXPECT_EQ(copias, 0);
    EXPECT_EQ(count("create"), 0);
    EXPECT_TRUE(impresso.empty());
}

TEST_F(Instalacao, FailedChangeOfTheOldServiceIsReturnedAndNothingAfterItIsDone) {
    estados = {"parado"};
    scm.states = {os::ServiceState::Stopped};
    scm.reconfigure_error =
        Error("O serviço especificado foi marcado para exclusão. (os error 1072)");

    auto r = install_service(ambiente());

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "O serviço especificado foi marcado para exclusão. (os error 1072)");
    for (const char* never : {"description", "failure actions", "start", "create", "delete"}) {
        EXPECT_EQ(count(never), 0) << never;
    }
    EXPECT_TRUE(runs_of(kPowerShell).empty());
    EXPECT_EQ(scm.open_handles, 0);
}

TEST_F(Instalacao, RunningFromTheTargetItselfSkipsTheCopy) {
    mesmo_arquivo = true;
    ASSERT_TRUE(install_service(ambiente()));
    EXPECT_EQ(copias, 0);
    EXPECT_EQ(count("start"), 1);
}

TEST_F(Instalacao, CopyIsRetriedWhileTheOldProcessHoldsTheFile) {
    falhas_de_copia = 2;
    ASSERT_TRUE(install_service(ambiente()));
    EXPECT_EQ(copias, 3);
    EXPECT_THAT(pausas, ElementsAre(500ms, 500ms));
}

// The copy loses the download's mark of the web, and is opened to Users for the shortcuts
// after the access list's reset (which takes its own rights away); neither failing matters.
TEST_F(Instalacao, TheCopyLosesTheMarkOfTheWebAndIsOpenedToUsersAfterTheReset) {
    for (bool same : {false, true}) {
        mesmo_arquivo = same;
        runs.clear();
        std::vector<std::string> steps;
        auto a = ambiente();
        auto copy = a.copy;
        a.copy = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
            steps.push_back("copy");
            return copy(from, to);
        };
        auto run = a.run;
        a.run = [&](std::string_view program, std::span<const std::string> args) {
            steps.push_back(program == kIcacls ? "icacls" : "other");
            return run(program, args);
        };
        a.drop_mark = [&](const std::filesystem::path& p) -> Result<> {
            steps.push_back("mark " + os::path_to_utf8(p));
            return fail("Acesso negado. (os error 5)");
        };
        a.open_to_users = [&](const std::filesystem::path& p) -> Result<> {
            steps.push_back("users " + os::path_to_utf8(p));
            return fail("Acesso negado. (os error 5)");
        };
        scm.calls.clear();
        estados = {"não instalado"};
        ASSERT_TRUE(install_service(a)) << same;
        std::vector<std::string> expected = {"icacls", "icacls"};
        if (!same) {
            expected.push_back("copy");
            expected.push_back("mark " + alvo());
        }
        expected.push_back("users " + alvo());
        expected.push_back("other"); // the shortcuts
        expected.push_back("other");
        EXPECT_EQ(steps, expected) << same;
    }
}

TEST_F(Instalacao, CopyGivesUpAfterTwentyOneAttempts) {
    falhas_de_copia = 1000;

    auto r = install_service(ambiente());

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "copiar o executável (o serviço antigo ainda está rodando?)");
    EXPECT_THAT(r.error().causes,
                ElementsAre("O arquivo já está sendo usado por outro processo (os error 32)"));
    EXPECT_EQ(copias, 21);
    EXPECT_EQ(pausas, std::vector<std::chrono::milliseconds>(20, 500ms));
    EXPECT_EQ(count("open manager to create"), 0);
}

TEST_F(Instalacao, AccessListFailureEndsTheInstallBeforeTheCopy) {
    resposta = [](const Execucao&) {
        return Result<os::ProcessResult>(os::ProcessResult{"Acesso negado.\r\n", 5});
    };
    auto r = install_service(ambiente());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("falhou: Acesso negado."));
    EXPECT_EQ(copias, 0);
    EXPECT_EQ(count("open manager to create"), 0);
}

// Each failing manager step: its error comes back, nothing after it is done, every handle is
// closed and nothing is printed.
struct PassoFalho {
    const char* nome;
    std::optional<Error> test::GerenciadorFalso::*erro;
    const char* ultima_chamada;
    const char* mensagem;
};

TEST_F(Instalacao, FirstFailingManagerStepIsReturnedAndLaterStepsAreNotDone) {
    const PassoFalho casos[] = {
        {"open", &test::GerenciadorFalso::open_error, "open manager to create",
         "rode o terminal como administrador"},
        {"create", &test::GerenciadorFalso::create_error, "create", "Serviço já existe (1073)"},
        {"description", &test::GerenciadorFalso::description_error, "description",
         "Serviço já existe (1073)"},
        {"failure actions", &test::GerenciadorFalso::failure_error, "failure actions",
         "Serviço já existe (1073)"},
        {"start", &test::GerenciadorFalso::start_error, "start", "Serviço já existe (1073)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        scm = {};
        runs.clear();
        impresso.clear();
        (scm.*c.erro) = Error("Serviço já existe (1073)");

        auto r = install_service(ambiente());

        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.mensagem);
        if (std::string(c.nome) == "open") {
            EXPECT_THAT(r.error().causes, ElementsAre("Serviço já existe (1073)"));
        }
        auto last = std::find(scm.calls.begin(), scm.calls.end(), c.ultima_chamada);
        ASSERT_NE(last, scm.calls.end());
        for (auto it = last + 1; it != scm.calls.end(); ++it) {
            EXPECT_THAT(*it, HasSubstr("close")) << "done after the failure";
        }
        EXPECT_EQ(scm.open_handles, 0);
        EXPECT_TRUE(runs_of(kPowerShell).empty());
        EXPECT_TRUE(impresso.empty());
    }
}

TEST_F(Instalacao, ShortcutsThatCannotBeWrittenDoNotFailTheInstall) {
    resposta = [](const Execucao& r) -> Result<os::ProcessResult> {
        if (r.program == kPowerShell) {
            return fail("O sistema não pode encontrar o arquivo especificado. (os error 2)");
        }
        return os::ProcessResult{"", 0};
    };
    ASSERT_TRUE(install_service(ambiente()));
    EXPECT_EQ(runs_of(kPowerShell).size(), 2u);
    EXPECT_EQ(impresso, linhas_de_instalacao());
}

TEST_F(Instalacao, WithoutPublicOnlyTheStartMenuShortcutIsCreatedAndRemoved) {
    vars.erase("PUBLIC");
    ASSERT_TRUE(install_service(ambiente()));
    auto ps = runs_of(kPowerShell);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].args, shortcut_command(start_menu() / "SMS Olvan - Agente.lnk",
                                           config::installed_exe_path())
                              .args);

    // Both files exist; only the one in a known folder goes.
    for (const auto& dir : {start_menu(), desktop()}) {
        std::filesystem::create_directories(dir);
        test::write_all(dir / "SMS Olvan - Agente.lnk", "lnk");
    }
    scm.states = {os::ServiceState::Stopped};
    ASSERT_TRUE(uninstall_service(ambiente()));
    EXPECT_FALSE(std::filesystem::exists(start_menu() / "SMS Olvan - Agente.lnk"));
    EXPECT_TRUE(std::filesystem::exists(desktop() / "SMS Olvan - Agente.lnk"));
}

TEST_F(Instalacao, DataFolderWithASingleQuoteGivesPowerShellTheQuoteDoubled) {
    test::TempDir outra;
    const auto raiz = outra / "Dados d'Olvan";
    std::filesystem::create_directories(raiz);
    test::EnvGuard pd("ProgramData", raiz.string());
    vars["ProgramData"] = raiz.string();
    vars.erase("PUBLIC");

    ASSERT_TRUE(install_service(ambiente()));

    auto ps = runs_of(kPowerShell);
    ASSERT_EQ(ps.size(), 1u);
    const std::string link = os::path_to_utf8(raiz / "Microsoft" / "Windows" / "Start Menu" /
                                              "Programs" / "SMS Olvan - Agente.lnk");
    const std::string target = os::path_to_utf8(raiz / "SmsOlvan" / "sms-agent.exe");
    auto doubled = [](std::string s) {
        std::string out;
        for (char c : s) {
            out += c;
            if (c == '\'') {
                out += '\'';
            }
        }
        return out;
    };
    EXPECT_THAT(ps[0].args,
                ElementsAre("-NoProfile", "-NonInteractive", "-Command",
                            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" +
                                doubled(link) + "'); $s.TargetPath='" + doubled(target) +
                                "'; $s.Description='SMS Olvan - agente da chipeira'; $s.Save()"));
    EXPECT_THAT(ps[0].args[3], HasSubstr("Dados d''Olvan"));
    // The icacls runs get the path as one argument, untouched.
    EXPECT_EQ(runs[0].args[0], os::path_to_utf8(raiz / "SmsOlvan"));
}

TEST_F(Instalacao, WithoutAServiceManagerNothingIsTouchedAndExecutarIsNamed) {
    tem_gerenciador = false;
    for (auto op : {&install_service, &uninstall_service}) {
        auto a = ambiente();
        a.systemd.host = [] { return os::ServiceHost::WindowsScm; }; // a Windows without one
        auto r = op(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "o serviço do Windows não existe neste sistema: rode o "
                                     "agente com `sms-agent executar`");
        EXPECT_THAT(r.error().causes,
                    ElementsAre("não há gerenciador de serviços do Windows aqui"));
    }
    EXPECT_TRUE(scm.calls.empty());
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(copias, 0);
    EXPECT_FALSE(std::filesystem::exists(config::data_dir()));
    EXPECT_TRUE(impresso.empty());
}

// ---- uninstall ----

TEST_F(Instalacao, UninstallOfAStoppedServiceDeletesItAndItsShortcuts) {
    for (const auto& dir : {start_menu(), desktop()}) {
        std::filesystem::create_directories(dir);
        test::write_all(dir / "SMS Olvan - Agente.lnk", "lnk");
    }
    scm.states = {os::ServiceState::Stopped};

    ASSERT_TRUE(uninstall_service(ambiente()));

    EXPECT_THAT(scm.calls, ElementsAre("open manager", "open service", "state", "delete",
                                       "close service", "close manager"));
    EXPECT_FALSE(std::filesystem::exists(start_menu() / "SMS Olvan - Agente.lnk"));
    EXPECT_FALSE(std::filesystem::exists(desktop() / "SMS Olvan - Agente.lnk"));
    EXPECT_EQ(impresso, linha_de_remocao());
    EXPECT_TRUE(pausas.empty());
}

TEST_F(Instalacao, UninstallWaitsForStoppedBeforeTheDelete) {
    scm.states = {os::ServiceState::Running, os::ServiceState::StopPending,
                  os::ServiceState::StopPending, os::ServiceState::Stopped};

    ASSERT_TRUE(uninstall_service(ambiente()));

    EXPECT_THAT(scm.calls,
                ElementsAre("open manager", "open service", "state", "stop", "state", "state",
                            "state", "delete", "close service", "close manager"));
    EXPECT_THAT(pausas, ElementsAre(500ms, 500ms, 500ms));
    EXPECT_EQ(impresso, linha_de_remocao());
}

// A running service is never deleted: it would stay, marked for deletion, until it stops.
TEST_F(Instalacao, UninstallOfAServiceThatNeverStopsFailsAfterThirtySecondsAndDeletesNothing) {
    std::filesystem::create_directories(start_menu());
    test::write_all(start_menu() / "SMS Olvan - Agente.lnk", "lnk");
    scm.states = {os::ServiceState::Running, os::ServiceState::StopPending};
    scm.stop_error = Error("O serviço não pode aceitar mensagens de controle (os error 1061)");

    auto r = uninstall_service(ambiente());

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "o serviço não parou em 30 segundos e não foi removido: tente de novo em instantes");
    EXPECT_TRUE(r.error().causes.empty());
    EXPECT_EQ(paused(), 30s);
    EXPECT_EQ(count("delete"), 0);
    EXPECT_TRUE(std::filesystem::exists(start_menu() / "SMS Olvan - Agente.lnk"));
    EXPECT_TRUE(impresso.empty());
    EXPECT_EQ(scm.open_handles, 0);
}

// Under Wine a poll failed with "Invalid handle (os error 6)" while the window queried the
// manager: the poll is tried again on a new handle, and only STOPPED lets the delete happen.
TEST_F(Instalacao, FailedPollsAreRetriedOnANewHandleUntilTheServiceIsSeenStopped) {
    const Error invalid("Identificador inválido. (os error 6)");
    scm.states = {os::ServiceState::Running, std::unexpected(invalid), std::unexpected(invalid),
                  os::ServiceState::Stopped};

    ASSERT_TRUE(uninstall_service(ambiente()));

    EXPECT_THAT(scm.calls,
                ElementsAre("open manager", "open service", "state", "stop", "state",
                            "open service", "close service", "state", "open service",
                            "close service", "state", "delete", "close service", "close manager"));
    EXPECT_EQ(impresso, linha_de_remocao());
    EXPECT_EQ(scm.open_handles, 0);
}

TEST_F(Instalacao, UninstallFailuresReturnTheErrorAndPrintNothing) {
    struct Caso {
        const char* nome;
        std::function<void(test::GerenciadorFalso&)> preparar;
        const char* mensagem;
        bool deleted;
    };
    const Error os_error("Serviço especificado não existe como serviço instalado (os error 1060)");
    const std::vector<Caso> casos = {
        {"not installed", [&](test::GerenciadorFalso& g) { g.open_service_error = os_error; },
         os_error.message.c_str(), false},
        {"no rights", [&](test::GerenciadorFalso& g) { g.open_error = os_error; },
         "rode o terminal como administrador", false},
        {"first query", [&](test::GerenciadorFalso& g) { g.states = {std::unexpected(os_error)}; },
         os_error.message.c_str(), false},
        {"every poll while stopping fails",
         [&](test::GerenciadorFalso& g) {
             g.states = {os::ServiceState::Running, os::ServiceState::StopPending,
                         std::unexpected(os_error)};
         },
         "o serviço não parou em 30 segundos e não foi removido: tente de novo em instantes",
         false},
        {"delete",
         [&](test::GerenciadorFalso& g) {
             g.states = {os::ServiceState::Stopped};
             g.remove_error = os_error;
         },
         os_error.message.c_str(), true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        scm = {};
        impresso.clear();
        c.preparar(scm);
        std::filesystem::create_directories(start_menu());
        test::write_all(start_menu() / "SMS Olvan - Agente.lnk", "lnk");

        auto r = uninstall_service(ambiente());

        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.mensagem);
        EXPECT_EQ(count("delete"), c.deleted ? 1 : 0);
        EXPECT_TRUE(impresso.empty());
        EXPECT_TRUE(std::filesystem::exists(start_menu() / "SMS Olvan - Agente.lnk"));
        EXPECT_EQ(scm.open_handles, 0);
    }
}

// ---- access list ----

struct Icacls : ::testing::Test {
    test::TempDir tmp;
    std::filesystem::path dir = tmp / "Pasta d'Olvan";
    std::vector<Args> runs;
    std::vector<Result<os::ProcessResult>> respostas;

    Runner runner() {
        return [this](std::string_view program, std::span<const std::string> args) {
            EXPECT_EQ(program, kIcacls);
            runs.emplace_back(args.begin(), args.end());
            auto r = respostas.at(runs.size() - 1);
            return r;
        };
    }
};

TEST_F(Icacls, TwoRunsRemoveInheritanceGrantSystemAndAdministratorsThenResetTheContents) {
    respostas = {os::ProcessResult{"", 0}, os::ProcessResult{"", 0}};
    ASSERT_TRUE(restrict_with_icacls(dir, runner()));
    const std::string d = os::path_to_utf8(dir);
    EXPECT_THAT(runs, ElementsAre(Args{d, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
                                       "/grant:r", "*S-1-5-32-544:(OI)(CI)F", "/Q"},
                                  Args{os::path_to_utf8(dir / "*"), "/reset", "/T", "/C", "/Q"}));
}

TEST_F(Icacls, FailedGrantIsReportedWithItsArgumentsAndTrimmedOutputAndStopsThere) {
    respostas = {os::ProcessResult{"\r\n  Acesso negado.\r\n\r\n", 5}};
    auto r = restrict_with_icacls(dir, runner());
    ASSERT_FALSE(r);
    const std::string d = os::path_to_utf8(dir);
    EXPECT_EQ(r.error().message,
              "icacls [\"" + d +
                  "\", \"/inheritance:r\", \"/grant:r\", \"*S-1-5-18:(OI)(CI)F\", \"/grant:r\", "
                  "\"*S-1-5-32-544:(OI)(CI)F\", \"/Q\"] falhou: Acesso negado.");
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(Icacls, FailedResetIsReportedWithItsOwnArguments) {
    respostas = {os::ProcessResult{"", 0}, os::ProcessResult{"x: arquivo em uso\n", 1}};
    auto r = restrict_with_icacls(dir, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "icacls [\"" + os::path_to_utf8(dir / "*") +
                                     "\", \"/reset\", \"/T\", \"/C\", \"/Q\"] falhou: x: arquivo "
                                     "em uso");
}

TEST_F(Icacls, ProgramThatCannotStartIsExecutarIcaclsWithTheOsError) {
    respostas = {std::unexpected(Error("O sistema não pode encontrar o arquivo (os error 2)"))};
    auto r = restrict_with_icacls(dir, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "executar icacls");
    EXPECT_THAT(r.error().causes,
                ElementsAre("O sistema não pode encontrar o arquivo (os error 2)"));
    EXPECT_EQ(runs.size(), 1u);
}

// ---- shortcut command ----

TEST(Atalho, SingleQuotesOfEveryKindAreDoubledAndNothingElseChanges) {
    const std::pair<std::string, std::string> casos[] = {
        {"C:\\ProgramData\\SmsOlvan", "C:\\ProgramData\\SmsOlvan"},
        {"d'Olvan", "d''Olvan"},
        {"''", "''''"},
        {"'$env:x'", "''$env:x''"},
        {"Jo\xE2\x80\x99o", "Jo\xE2\x80\x99\xE2\x80\x99o"},
        {"\xE2\x80\x98"
         "a"
         "\xE2\x80\x9B",
         "\xE2\x80\x98\xE2\x80\x98"
         "a"
         "\xE2\x80\x9B\xE2\x80\x9B"},
        {"ação \xE2\x80\x9C", "ação \xE2\x80\x9C"},
    };
    for (const auto& [in, out] : casos) {
        EXPECT_EQ(powershell_quoted(in), out) << in;
    }
}

TEST(Atalho, CommandLineAsStartedKeepsTheScriptAsOneArgument) {
    auto cmd = shortcut_command(os::path_from_utf8("C:\\Users\\Public\\Desktop\\d'x.lnk"),
                                os::path_from_utf8("C:\\Pasta \"rara\"\\sms-agent.exe"));
    EXPECT_EQ(cmd.program, kPowerShell);
    EXPECT_TRUE(cmd.no_window);
    ASSERT_EQ(cmd.args.size(), 4u);
    auto back = parse::split_windows_command_line(os::windows_command_line(cmd.program, cmd.args));
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), cmd.args);
}

} // namespace
} // namespace sms::servico
