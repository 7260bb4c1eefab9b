// Opening a folder or an address on Windows: the exact programs and command lines, and the
// start that does not wait.
#include "plataforma/arquivos.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processo_solto.hpp"
#include "plataforma/programas.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace sms::os {
namespace {

using ::testing::ElementsAre;

TEST(ProgramasExternos, ExplorerSelectsTheExecutableByItsFullPath) {
    auto c = show_in_file_manager(path_from_utf8("C:\\ProgramData\\SmsOlvan\\sms-agent.exe"));
    EXPECT_EQ(path_from_utf8(c.program), system_dir().parent_path() / "explorer.exe");
    EXPECT_THAT(c.args, ElementsAre("/select,C:\\ProgramData\\SmsOlvan\\sms-agent.exe"));
    EXPECT_FALSE(c.no_window);
}

TEST(ProgramasExternos, SystemProgramsComeFromTheSystemFolders) {
    const auto sys = system_dir();
    EXPECT_TRUE(sys.is_absolute());
    EXPECT_EQ(path_from_utf8(system_program(Programa::PowerShell)),
              sys / "WindowsPowerShell" / "v1.0" / "powershell.exe");
}

TEST(ProgramasExternos, BareNamesAreNeverSearchedFor) {
    EXPECT_FALSE(start_detached({"cmd", {"/C", "echo"}, true}));
}

TEST(ProgramasExternos, DetachedStartRunsTheProgram) {
    test::TempDir tmp;
    const auto marca = tmp / "pronto.txt";
    ASSERT_TRUE(start_detached(
        {path_to_utf8(system_dir() / "cmd.exe"), {"/C", "echo ok> " + path_to_utf8(marca)}, true}));
    for (int i = 0; i < 400 && !std::filesystem::exists(marca); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(std::filesystem::exists(marca));
}

TEST(ProgramasExternos, ProgramThatDoesNotExistIsAnError) {
    EXPECT_FALSE(start_detached({"sms-olvan-programa-que-nao-existe", {}, false}));
}

} // namespace
} // namespace sms::os
