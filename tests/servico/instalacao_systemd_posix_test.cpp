// The Linux service against a scripted systemctl: what `instalar` and `desinstalar` write,
// copy and ask systemd, in order, and what they refuse without root or without systemd.
#include "config/pasta_dados.hpp"
#include "plataforma/systemd.hpp"
#include "servico/instalacao.hpp"
#include "servico/unidade_systemd.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace sms::servico {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

const Args kShow = {"show", "--property=LoadState,ActiveState,UnitFileState",
                    "sms-olvan-agent.service"};

std::string show(const char* load, const char* active, const char* file) {
    return std::string("LoadState=") + load + "\nActiveState=" + active +
           "\nUnitFileState=" + file + "\n";
}

struct InstalacaoSystemd : ::testing::Test {
    test::DataRoot root;
    std::vector<Args> systemctl; // every call, `show` included
    std::vector<Args> sem_show;  // the calls that change something
    std::string estado = show("not-found", "inactive", "");
    std::string estado_depois_de_parar = show("loaded", "inactive", "disabled");
    std::map<std::string, std::string> falha; // first argument -> error
    std::set<std::string> arquivos;           // paths that exist
    std::map<std::string, std::string> unidades;
    std::vector<std::string> removidos;
    std::vector<std::pair<std::string, std::string>> copias;
    std::vector<std::string> contas, entregues;
    bool root_ = true, systemd = true;
    std::filesystem::path rodando = "/home/ana/sms-olvan/build/linux/sms-agent";
    std::string impresso;

    Ambiente ambiente() {
        Ambiente a;
        a.has_manager = [] { return false; };
        a.executable = [this] { return Result<std::filesystem::path>(rodando); };
        a.same_file = [](const std::filesystem::path& x, const std::filesystem::path& y) {
            return x == y;
        };
        a.copy = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
            copias.emplace_back(from.string(), to.string());
            return Result<>();
        };
        a.print = [this](std::string_view s) { impresso.append(s); };
        auto& s = a.systemd;
        s.host = [] { return os::ServiceHost::Systemd; };
        s.running = [this] { return systemd; };
        s.root = [this] { return root_; };
        s.ensure_account = [this](const std::filesystem::path& home) {
            contas.push_back(home.string());
            return Result<>();
        };
        s.give_to_account = [this](const std::filesystem::path& p) {
            entregues.push_back(p.string());
            return Result<>();
        };
        s.systemctl = [this](const Args& args) -> Result<std::string> {
            systemctl.push_back(args);
            if (args == kShow) {
                return estado;
            }
            sem_show.push_back(args);
            if (auto it = falha.find(args[0]); it != falha.end()) {
                return fail(it->second);
            }
            if (args.size() > 1 && args[0] == "disable") {
                estado = estado_depois_de_parar;
            }
            return std::string();
        };
        s.exists = [this](const std::filesystem::path& p) { return arquivos.count(p.string()); };
        s.write_unit = [this](const std::filesystem::path& p, std::string_view text) {
            unidades[p.string()] = std::string(text);
            arquivos.insert(p.string());
            return Result<>();
        };
        s.remove = [this](const std::filesystem::path& p) {
            removidos.push_back(p.string());
            arquivos.erase(p.string());
        };
        s.copied_program = root.root() / "usr-local-lib" / "sms-olvan" / "sms-agent";
        s.machine_key = root.root() / ".sms-olvan-chave";
        return a;
    }
};

TEST_F(InstalacaoSystemd, FromABuildFolderCopiesWritesItsUnitAndEnablesAndStartsIt) {
    auto a = ambiente();
    ASSERT_TRUE(install_service(a));
    const auto copia = a.systemd.copied_program.string();
    EXPECT_THAT(contas, ElementsAre(config::data_dir().string()));
    EXPECT_THAT(entregues, ElementsAre(config::data_dir().string()));
    EXPECT_THAT(copias, ElementsAre(std::pair(rodando.string(), copia)));
    ASSERT_EQ(unidades.count("/etc/systemd/system/sms-olvan-agent.service"), 1u);
    const auto& unit = unidades["/etc/systemd/system/sms-olvan-agent.service"];
    EXPECT_THAT(unit, HasSubstr("\nExecStart=" + copia + " servico\n"));
    EXPECT_EQ(unit.find("/usr/bin/sms-agent"), std::string::npos);
    EXPECT_THAT(sem_show,
                ElementsAre(Args{"daemon-reload"}, Args{"enable", "sms-olvan-agent.service"},
                            Args{"restart", "sms-olvan-agent.service"}));
    EXPECT_TRUE(std::filesystem::is_directory(config::data_dir()));
    EXPECT_EQ(impresso, "Serviço \"sms-olvan-agent\" instalado em " + copia +
                            " e iniciado.\nEle inicia junto com o sistema. Logs: " +
                            config::logs_dir().string() + " (e `journalctl -u sms-olvan-agent`)\n");
}

TEST_F(InstalacaoSystemd, ThePackagedProgramRunsInPlaceUnderThePackagedUnit) {
    rodando = "/usr/bin/sms-agent";
    arquivos = {"/usr/lib/systemd/system/sms-olvan-agent.service"};
    arquivos.insert((root.root() / ".sms-olvan-chave").string());
    auto a = ambiente();
    ASSERT_TRUE(install_service(a));
    EXPECT_TRUE(copias.empty());
    EXPECT_TRUE(unidades.empty());
    // The machine key made by an earlier root `vincular` becomes the service's too.
    EXPECT_THAT(entregues, ElementsAre(config::data_dir().string(),
                                       (root.root() / ".sms-olvan-chave").string()));
    EXPECT_THAT(impresso, HasSubstr("instalado em /usr/bin/sms-agent e iniciado.\n"));
    EXPECT_EQ(installed_program_path(a), "/usr/bin/sms-agent");
}

TEST_F(InstalacaoSystemd, WithoutRootOrSystemdNothingIsTouched) {
    struct Caso {
        bool root, systemd;
        const char* message;
        const char* cause;
    };
    for (const auto& c : {Caso{false, true, "rode com sudo",
                               "instalar o serviço precisa de root (sudo sms-agent ...)"},
                          Caso{true, false,
                               "o systemd não está rodando neste sistema: rode o agente com "
                               "`sms-agent executar`",
                               nullptr}}) {
        root_ = c.root;
        systemd = c.systemd;
        auto r = install_service(ambiente());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        if (c.cause) {
            EXPECT_THAT(r.error().causes, ElementsAre(c.cause));
        }
        EXPECT_TRUE(systemctl.empty());
        EXPECT_TRUE(contas.empty());
        EXPECT_FALSE(std::filesystem::exists(config::data_dir()));
        EXPECT_TRUE(impresso.empty());
    }
    root_ = false;
    systemd = true;
    auto r = uninstall_service(ambiente());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "rode com sudo");
    EXPECT_TRUE(systemctl.empty());
}

TEST_F(InstalacaoSystemd, AFailingSystemctlStepIsTheErrorAndNothingIsPrinted) {
    for (const char* step : {"daemon-reload", "enable", "restart"}) {
        falha = {{step, std::string("systemctl ") + step + " falhou (código 1)"}};
        sem_show.clear();
        auto r = install_service(ambiente());
        ASSERT_FALSE(r) << step;
        EXPECT_EQ(r.error().message, falha[step]);
        EXPECT_EQ(sem_show.back()[0], step);
        EXPECT_TRUE(impresso.empty());
    }
}

TEST_F(InstalacaoSystemd, UninstallStopsDisablesAndRemovesOnlyWhatInstalarPutThere) {
    estado = show("loaded", "active", "enabled");
    auto a = ambiente();
    const auto copia = a.systemd.copied_program.string();
    arquivos = {"/etc/systemd/system/sms-olvan-agent.service", copia};
    ASSERT_TRUE(uninstall_service(a));
    EXPECT_THAT(sem_show, ElementsAre(Args{"disable", "--now", "sms-olvan-agent.service"},
                                      Args{"daemon-reload"}));
    EXPECT_THAT(removidos, ElementsAre("/etc/systemd/system/sms-olvan-agent.service", copia,
                                       a.systemd.copied_program.parent_path().string()));
    EXPECT_EQ(impresso, "Serviço \"sms-olvan-agent\" removido. A credencial e a fila continuam "
                        "em " +
                            config::data_dir().string() + ".\n");
}

TEST_F(InstalacaoSystemd, UninstallRefusesAMissingServiceAndOneThatDidNotStop) {
    auto r = uninstall_service(ambiente());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "o serviço sms-olvan-agent.service não está instalado");
    EXPECT_TRUE(sem_show.empty());

    estado = show("loaded", "active", "enabled");
    estado_depois_de_parar = show("loaded", "deactivating", "disabled");
    arquivos = {"/etc/systemd/system/sms-olvan-agent.service"};
    r = uninstall_service(ambiente());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "o serviço não parou e não foi removido (deactivating): tente de novo em instantes");
    EXPECT_TRUE(removidos.empty());
    EXPECT_TRUE(impresso.empty());
}

TEST(EstadoSystemd, ShowOutputToStateTexts) {
    struct Caso {
        std::string show;
        const char* estado;
    };
    for (const auto& c : {
             Caso{show("loaded", "active", "enabled"), "rodando"},
             Caso{show("loaded", "reloading", "enabled"), "rodando"},
             Caso{show("loaded", "active", "disabled"), "rodando"}, // started by hand
             Caso{show("loaded", "inactive", "enabled"), "parado"},
             Caso{show("loaded", "failed", "enabled"), "parado"},
             Caso{show("loaded", "inactive", "disabled"), "não instalado"}, // package only
             Caso{show("not-found", "inactive", ""), "não instalado"},
             Caso{show("masked", "inactive", "masked"), "não instalado"},
             Caso{show("loaded", "activating", "enabled"), "activating"},
             Caso{show("loaded", "deactivating", "enabled"), "deactivating"},
             Caso{"", "não instalado"},
         }) {
        EXPECT_EQ(os::systemd_state_text(c.show), c.estado) << c.show;
    }
}

TEST(UnidadeSystemd, TheCopiedProgramsUnitDiffersFromThePackagedOneOnlyInExecStart) {
    const std::string packaged(kPackagedUnit);
    EXPECT_EQ(systemd_unit_text("/usr/bin/sms-agent"), packaged);
    std::string copied = systemd_unit_text("/usr/local/lib/sms-olvan/sms-agent");
    auto at = copied.find("ExecStart=/usr/local/lib/sms-olvan/sms-agent servico\n");
    ASSERT_NE(at, std::string::npos);
    copied.replace(at, std::string("ExecStart=/usr/local/lib/sms-olvan/sms-agent").size(),
                   "ExecStart=/usr/bin/sms-agent");
    EXPECT_EQ(copied, packaged);
}

TEST(UnidadeSystemd, RunsAsItsAccountWithTheHardeningAsked) {
    const std::string unit(kPackagedUnit);
    for (const char* line :
         {"User=sms-olvan", "SupplementaryGroups=dialout", "Restart=always",
          "WantedBy=multi-user.target", "NoNewPrivileges=yes", "ProtectSystem=strict",
          "ReadWritePaths=/var/lib/SmsOlvan", "ProtectHome=yes", "PrivateTmp=yes",
          "CapabilityBoundingSet=", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK",
          "DeviceAllow=char-ttyUSB rw", "DeviceAllow=char-ttyACM rw",
          "SystemCallFilter=@system-service", "Type=notify",
          "ExecStart=/usr/bin/sms-agent servico"}) {
        EXPECT_THAT(unit, HasSubstr("\n" + std::string(line) + "\n")) << line;
    }
}

} // namespace
} // namespace sms::servico
