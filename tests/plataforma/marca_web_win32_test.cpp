// The mark of the web: a "Zone.Identifier" alternate data stream (as browsers write it) is
// dropped from the installed copy; a file without one is left as it is.
#include "plataforma/arquivos.hpp"
#include "plataforma/marca_web.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace sms::os {
namespace {

TEST(MarcaDaWeb, AFileWithoutTheMarkIsFine) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "sms-agent.exe", "MZ"));
    EXPECT_TRUE(remove_mark_of_the_web(tmp / "sms-agent.exe"));
    auto back = read_file(tmp / "sms-agent.exe");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "MZ");
}

TEST(MarcaDaWeb, TheStreamGoesAndTheProgramStays) {
    test::TempDir tmp;
    const auto exe = tmp / "sms-agent.exe";
    ASSERT_TRUE(write_file(exe, "MZ"));
    auto stream = std::filesystem::path(exe.wstring() + L":Zone.Identifier");
    if (!write_file(stream, "[ZoneTransfer]\r\nZoneId=3\r\n")) {
        GTEST_SKIP() << "no alternate data streams on this file system (Wine)";
    }
    ASSERT_TRUE(read_file(stream));
    EXPECT_TRUE(remove_mark_of_the_web(exe));
    EXPECT_FALSE(read_file(stream));
    auto back = read_file(exe);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "MZ");
}

} // namespace
} // namespace sms::os
