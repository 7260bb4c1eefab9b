#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/falha_so.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms::config {
namespace {

TEST(DataFolder, EveryPathFollowsProgramDataReadAnew) {
    test::TempDir a, b;
    const std::vector<std::filesystem::path (*)()> ops = {
        data_dir,    credentials_dir, queue_dir,         logs_dir,
        config_path, state_path,      installed_exe_path};
    for (const auto* dir : {&a, &b}) {
        test::EnvGuard env("ProgramData", dir->path().string());
        const auto base = dir->path() / "SmsOlvan";
        for (auto op : ops) {
            auto p = op();
            EXPECT_EQ(std::mismatch(base.begin(), base.end(), p.begin(), p.end()).first, base.end())
                << p << " is not under " << base;
        }
    }
}

TEST(DataFolder, EntryNames) {
    test::DataRoot root;
    EXPECT_EQ(credentials_dir(), root.data() / "credenciais");
    EXPECT_EQ(queue_dir(), root.data() / "fila");
    EXPECT_EQ(logs_dir(), root.data() / "logs");
    EXPECT_EQ(config_path(), root.data() / "config.json");
    EXPECT_EQ(state_path(), root.data() / "estado.json");
    EXPECT_EQ(installed_exe_path(), root.data() / "sms-agent.exe");
}

TEST(CheckWritable, CreatesFoldersAndLeavesNoProbe) {
    test::DataRoot root;
    ASSERT_FALSE(std::filesystem::exists(root.data()));
    ASSERT_TRUE(check_writable());
    EXPECT_TRUE(std::filesystem::is_directory(credentials_dir()));
    EXPECT_FALSE(std::filesystem::exists(credentials_dir() / "teste-gravacao.tmp"));
}

TEST(CheckWritable, DeniedNamesTheCredentialFolderWithOsCause) {
    test::DataRoot root;
    // A file in place of the credential folder makes creating it fail on every OS.
    std::filesystem::create_directories(root.data());
    test::write_all(root.data() / "credenciais", "x");
    auto r = check_writable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "sem permissão para gravar em " +
                                     os::path_to_utf8(credentials_dir()) + ": " +
                                     std::string(os::open_as_admin_hint()));
    ASSERT_EQ(r.error().causes.size(), 1u);
    EXPECT_NE(r.error().causes[0].find("os error"), std::string::npos);
}

} // namespace
} // namespace sms::config
