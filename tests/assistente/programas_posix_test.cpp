// Opening a folder or an address: the Linux stand-in's programs, and the start that does not
// wait.
#include "plataforma/processo_solto.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sms::os {
namespace {

using ::testing::ElementsAre;

TEST(ProgramasExternos, StandInOpensTheFolderWithXdgOpen) {
    auto folder = show_in_file_manager("/opt/sms olvan/sms-agent");
    EXPECT_EQ(folder.program, "xdg-open");
    EXPECT_THAT(folder.args, ElementsAre("/opt/sms olvan"));
}

TEST(ProgramasExternos, DetachedStartReturnsBeforeTheProgramEnds) {
    test::TempDir tmp;
    const auto sinal = tmp / "pode";
    const auto marca = tmp / "pronto";
    // The child waits (at most 10 s) for our go-ahead, so returning first is not a race.
    ASSERT_TRUE(start_detached(
        {"sh",
         {"-c",
          "i=0; while [ ! -e \"$0\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
          ": > \"$1\"",
          sinal.string(), marca.string()},
         false}));
    EXPECT_FALSE(std::filesystem::exists(marca));
    test::write_all(sinal, "");
    for (int i = 0; i < 400 && !std::filesystem::exists(marca); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(std::filesystem::exists(marca));
}

TEST(ProgramasExternos, ProgramThatDoesNotExistIsAnError) {
    EXPECT_FALSE(start_detached({"sms-olvan-programa-que-nao-existe", {}, false}));
}

} // namespace
} // namespace sms::os
