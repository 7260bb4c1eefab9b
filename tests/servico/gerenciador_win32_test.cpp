// The real service manager, as far as a test can use it without installing anything.
#include "plataforma/servicos.hpp"
#include "servico/instalacao.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace sms::os {
namespace {

using ::testing::HasSubstr;

TEST(GerenciadorReal, UnknownServiceIsNotInstalledAndCannotBeOpenedForRemoval) {
    EXPECT_EQ(query_service_state(L"SmsOlvanTesteInexistente"), "não instalado");
    auto manager = open_service_manager(false);
    ASSERT_TRUE(manager) << manager.error().message;
    auto s = (*manager)->open_for_removal(L"SmsOlvanTesteInexistente");
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message, HasSubstr("(os error 1060)"));
}

TEST(GerenciadorReal, ExecutablePathCopyAndSameFile) {
    auto exe = executable_path();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "test_servico.exe");
    EXPECT_TRUE(same_file(*exe, *exe));

    test::TempDir tmp;
    const auto copy = tmp / "copia.exe";
    test::write_all(copy, "old");
    ASSERT_TRUE(copy_file_replacing(*exe, copy)); // replaces an existing file
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(*exe));
    EXPECT_FALSE(same_file(*exe, copy));
    EXPECT_FALSE(same_file(*exe, tmp / "nao-existe.exe"));

    auto missing = copy_file_replacing(tmp / "nao-existe.exe", copy);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("(os error 2)"));
}

// What the manager keeps of a service, read back through a handle of our own.
struct Configuracao {
    DWORD type = 0, start = 0, error_control = 0;
    std::wstring path, group, dependencies, account, display;
};

Configuracao read_back(const wchar_t* name) {
    Configuracao c;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_TRUE(scm);
    SC_HANDLE svc = scm ? OpenServiceW(scm, name, SERVICE_QUERY_CONFIG) : nullptr;
    EXPECT_TRUE(svc) << GetLastError();
    std::vector<BYTE> buf(8192);
    DWORD needed = 0;
    if (svc && QueryServiceConfigW(svc, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data()),
                                   static_cast<DWORD>(buf.size()), &needed)) {
        const auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
        auto text = [](const wchar_t* w) { return std::wstring(w ? w : L""); };
        c = {q->dwServiceType,
             q->dwStartType,
             q->dwErrorControl,
             text(q->lpBinaryPathName),
             text(q->lpLoadOrderGroup),
             text(q->lpDependencies),
             text(q->lpServiceStartName),
             text(q->lpDisplayName)};
    } else {
        ADD_FAILURE() << "QueryServiceConfigW " << GetLastError();
    }
    if (svc) {
        CloseServiceHandle(svc);
    }
    if (scm) {
        CloseServiceHandle(scm);
    }
    return c;
}

// ChangeServiceConfigW through the real manager: the definition replaces every setting of an
// existing service (command line quoted, no group, no dependencies, local system, display
// name), on a handle opened for update, which also stops, starts and queries.
TEST(GerenciadorReal, ReconfigureReplacesTheWholeDefinitionOfAnExistingService) {
    const wchar_t* name = L"SmsOlvanTesteConfig";
    auto manager = open_service_manager(true);
    ASSERT_TRUE(manager) << manager.error().message;
    {
        // A leftover of an interrupted run goes first.
        if (auto old = (*manager)->open_for_removal(name)) {
            (void)(*old)->remove();
        }
        auto created = (*manager)->create_service(
            {name, "Nome antigo", std::filesystem::path(L"C:\\velho\\agente.exe"), {"antigo"}});
        ASSERT_TRUE(created) << created.error().message;
    }
    auto updated = (*manager)->open_for_update(name);
    ASSERT_TRUE(updated) << updated.error().message;
    ServiceDefinition def{name,
                          "SMS Olvan - Agente da chipeira",
                          std::filesystem::path(L"C:\\Dados d\u00e1\\SmsOlvan\\sms-agent.exe"),
                          {"servico"}};
    EXPECT_TRUE((*updated)->reconfigure(def));
    auto state = (*updated)->state();
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(*state, ServiceState::Stopped);

    const Configuracao c = read_back(name);
    EXPECT_EQ(c.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(c.start, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(c.error_control, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(c.path, L"\"C:\\Dados d\u00e1\\SmsOlvan\\sms-agent.exe\" servico");
    EXPECT_EQ(c.group, L"");
    EXPECT_EQ(c.dependencies, L"");
    EXPECT_EQ(c.account, L"LocalSystem");
    EXPECT_EQ(c.display, L"SMS Olvan - Agente da chipeira");

    auto removal = (*manager)->open_for_removal(name);
    ASSERT_TRUE(removal);
    EXPECT_TRUE((*removal)->remove());
}

TEST(GerenciadorReal, UpdateOfAServiceThatDoesNotExistIsTheOsError) {
    auto manager = open_service_manager(true);
    ASSERT_TRUE(manager) << manager.error().message;
    auto s = (*manager)->open_for_update(L"SmsOlvanTesteInexistente");
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message, HasSubstr("(os error 1060)"));
}

} // namespace
} // namespace sms::os
