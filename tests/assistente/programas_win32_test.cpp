// Opening a folder or an address on Windows: the exact programs and command lines, and the
// start that does not wait.
#include "plataforma/arquivos.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/processo_solto.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace sms::os {
namespace {

using ::testing::ElementsAre;

TEST(ProgramasExternos, ExplorerSelectsTheExecutable) {
    auto c = show_in_file_manager(path_from_utf8("C:\\ProgramData\\SmsOlvan\\sms-agent.exe"));
    EXPECT_EQ(c.program, "explorer");
    EXPECT_THAT(c.args, ElementsAre("/select,C:\\ProgramData\\SmsOlvan\\sms-agent.exe"));
    EXPECT_FALSE(c.no_window);
}

TEST(ProgramasExternos, CmdStartGetsAnEmptyTitleAndTheAddressWithoutAWindow) {
    auto c = open_address("https://painel.sms-olvan.example");
    EXPECT_EQ(c.program, "cmd");
    EXPECT_THAT(c.args, ElementsAre("/C", "start", "", "https://painel.sms-olvan.example"));
    EXPECT_TRUE(c.no_window);
    EXPECT_EQ(windows_command_line(c.program, c.args),
              "cmd /C start \"\" https://painel.sms-olvan.example");
}

TEST(ProgramasExternos, DetachedStartRunsTheProgram) {
    test::TempDir tmp;
    const auto marca = tmp / "pronto.txt";
    ASSERT_TRUE(start_detached({"cmd", {"/C", "echo ok> " + path_to_utf8(marca)}, true}));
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
