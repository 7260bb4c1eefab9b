// A data folder someone else prepared before the agent's first run, on the Linux build: a
// symbolic link to another user's folder, and a folder of that user (`nobody`). Every writer
// (the write test, the configuration's defaults, a new credential) runs; nothing lands in what
// was planted, which is moved aside whole. Needs root (as the agent on a host, and CI) to give
// files to another user.
#include "config/configuracao.hpp"
#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace sms::config {
namespace {

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

TEST(PastaPlantada, ALinkOrAnotherUsersFolderIsMovedAsideAndNeverWrittenThrough) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the planted folder to another user";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no user nobody here";
    }
    struct Case {
        const char* name;
        bool link;
        const char* reason;
    } cases[] = {
        {"a symbolic link", true, "é um link"},
        {"another user's folder", false, "o dono não é o root nem o usuário do serviço"},
    };
    for (const auto& c : cases) {
        test::DataRoot root;
        // The other user's folder, open to everyone, with a file of theirs.
        const auto theirs = c.link ? root.root() / "dele" : root.data();
        ASSERT_TRUE(os::create_dirs(theirs));
        test::write_all(theirs / "dele.txt", "x");
        ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
        if (c.link) {
            std::filesystem::create_directory_symlink(theirs, root.data());
        }

        ASSERT_TRUE(check_writable()) << c.name;
        ASSERT_TRUE(load_config()) << c.name;
        ASSERT_TRUE(save_new_credential({"p", "k", "id", "0123456789abcdef", "rt", 1})) << c.name;

        struct stat st {};
        ASSERT_EQ(::lstat(root.data().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_uid, 0u) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        EXPECT_TRUE(std::filesystem::exists(config_path())) << c.name;
        EXPECT_TRUE(std::filesystem::exists(credential_path("0123456789abcdef"))) << c.name;

        // Moved aside whole, beside the data folder; what it led to got nothing.
        std::filesystem::path aside;
        for (const auto& e : std::filesystem::directory_iterator(root.root())) {
            if (e.path().filename().string().starts_with("SmsOlvan.nao-confiavel-")) {
                aside = e.path();
            }
        }
        ASSERT_FALSE(aside.empty()) << c.name;
        EXPECT_EQ(std::filesystem::is_symlink(aside), c.link) << c.name;
        EXPECT_EQ(names_in(c.link ? theirs : aside), std::set<std::string>{"dele.txt"}) << c.name;

        auto notice = take_aside_notice();
        ASSERT_TRUE(notice) << c.name;
        EXPECT_EQ(*notice, "a pasta " + os::path_to_utf8(root.data()) + " não era do agente (" +
                               c.reason + ") e foi posta de lado em " + os::path_to_utf8(aside) +
                               "; o agente criou uma nova");
        EXPECT_FALSE(take_aside_notice()) << "told once";
    }
}

// The service user's own folder (the systemd unit runs as it) and the one this process made
// stay as they are.
TEST(PastaPlantada, OurOwnFolderIsKeptWithItsContents) {
    test::DataRoot root;
    ASSERT_TRUE(secure_data_dir());
    test::write_all(root.data() / "estado.json", "{}");
    ASSERT_EQ(::chmod(root.data().c_str(), 0755), 0);
    ASSERT_TRUE(secure_data_dir());
    EXPECT_TRUE(check_data_dir());
    EXPECT_EQ(names_in(root.data()), std::set<std::string>{"estado.json"});
    struct stat st {};
    ASSERT_EQ(::lstat(root.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(take_aside_notice());
    EXPECT_EQ(names_in(root.root()), std::set<std::string>{"SmsOlvan"});
}

} // namespace
} // namespace sms::config
