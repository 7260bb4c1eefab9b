// The Linux stand-in: no service manager, so nothing is installed and the service mode is
// refused with a pointer to `executar`.
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "servico/execucao.hpp"
#include "servico/instalacao.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sms::servico {
namespace {

using ::testing::ElementsAre;

TEST(Substituto, InstallAndUninstallFailNamingExecutarAndLeaveNoTrace) {
    test::DataRoot root;
    std::string printed;
    Ambiente a;
    a.print = [&](std::string_view s) { printed.append(s); };
    for (auto op : {&install_service, &uninstall_service}) {
        auto r = op(a);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "o serviço do Windows não existe neste sistema: rode o "
                                     "agente com `sms-agent executar`");
    }
    EXPECT_FALSE(std::filesystem::exists(config::data_dir()));
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(os::query_service_state(kServiceName), "não instalado");
}

TEST(Substituto, ServiceModeIsRefusedWithTheMessageForAManualStart) {
    auto r = run_service_dispatcher();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "este modo é iniciado pelo Windows; use `sms-agent executar` no terminal");
    EXPECT_THAT(r.error().causes, ElementsAre("não há gerenciador de serviços do Windows aqui"));
}

TEST(Substituto, DataFolderIsMadePrivateInsteadOfAnAccessList) {
    test::DataRoot root;
    std::filesystem::create_directories(config::data_dir());
    ::chmod(config::data_dir().c_str(), 0777);
    ASSERT_TRUE(restrict_data_folder());
    struct stat st {};
    ASSERT_EQ(::stat(config::data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace
} // namespace sms::servico
