#include "plataforma/arquivos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace sms {
namespace {

TEST(ReplaceFile, ReplacesExistingFileWhole) {
    test::TempDir dir;
    auto final_path = dir / "estado.json";
    auto tmp = dir / "estado.tmp";
    ASSERT_TRUE(os::write_file(final_path, "old"));
    ASSERT_TRUE(os::write_replacing(tmp, final_path, "new content"));
    EXPECT_EQ(test::read_all(final_path), "new content");
    EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST(ReplaceFile, FailedRenameLeavesTemporaryFile) {
    test::TempDir dir;
    auto tmp = dir / "x.tmp";
    ASSERT_TRUE(os::write_file(tmp, "data"));
    // A folder of that name with content cannot be replaced by a file.
    std::filesystem::create_directories(dir / "target" / "inner");
    auto r = os::replace_file(tmp, dir / "target");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_TRUE(std::filesystem::exists(tmp));
}

TEST(ReadFile, MissingFileIsAnOsError) {
    test::TempDir dir;
    auto r = os::read_file(dir / "absent.json");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("os error"), std::string::npos) << r.error().message;
}

TEST(Utf8Path, RoundTripsNonAscii) {
    std::string name = "chipeira-ação-çé";
    EXPECT_EQ(os::path_to_utf8(os::path_from_utf8(name)), name);
}

} // namespace
} // namespace sms
