// The POSIX stand-in of the data folder's rights: 0700 from its creation; only a folder of
// ours (root's or this process's user's, never a link) is used.
#include "plataforma/arquivos.hpp"
#include "plataforma/pasta_segura.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sms::os {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(PastaSegura, NewAndExistingFoldersEndPrivate) {
    test::TempDir tmp;
    const auto nova = tmp / "nova" / "SmsOlvan";
    ASSERT_TRUE(make_private_dir(nova));
    EXPECT_EQ(mode_of(nova), 0700u);

    const auto velha = tmp / "velha";
    ASSERT_TRUE(create_dirs(velha));
    ASSERT_EQ(::chmod(velha.c_str(), 0777), 0);
    ASSERT_TRUE(make_private_dir(velha));
    EXPECT_EQ(mode_of(velha), 0700u);
    if (::geteuid() == 0) {
        struct stat st {};
        ASSERT_EQ(::stat(velha.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }

    ASSERT_TRUE(write_file(velha / "sms-agent", "x"));
    ASSERT_TRUE(allow_users_to_run(velha / "sms-agent"));
    EXPECT_EQ(mode_of(velha / "sms-agent"), 0755u);
}

// Checked without following a link (lstat, O_NOFOLLOW): the check before the copy and before a
// secret, and the service start's restriction, refuse a link; the folder itself is moved aside.
TEST(PastaSegura, ALinkIsRefusedByTheCheckAndTheRestrictionAndMovedAsideByTheMaking) {
    test::TempDir tmp;
    const auto alvo = tmp / "alvo";
    ASSERT_TRUE(create_dirs(alvo));
    ASSERT_EQ(::chmod(alvo.c_str(), 0755), 0);
    const auto dir = tmp / "SmsOlvan";
    std::filesystem::create_directory_symlink(alvo, dir);
    auto checked = check_private_dir(dir);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              "a pasta " + path_to_utf8(dir) + " não é a do agente: é um link");
    EXPECT_FALSE(restrict_private_dir(dir));
    EXPECT_EQ(mode_of(alvo), 0755u) << "nothing done through the link";

    auto made = make_private_dir(dir);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->posta_de_lado);
    EXPECT_EQ(made->motivo, "é um link");
    EXPECT_EQ(made->posta_de_lado->parent_path(), tmp.path());
    EXPECT_TRUE(made->posta_de_lado->filename().string().starts_with("SmsOlvan.nao-confiavel-"));
    EXPECT_TRUE(std::filesystem::is_symlink(*made->posta_de_lado));
    EXPECT_FALSE(std::filesystem::is_symlink(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(check_private_dir(dir));
    EXPECT_TRUE(restrict_private_dir(dir));

    // A file at the name goes aside too; a second one the same second gets the next name.
    const auto outro = tmp / "Outro";
    ASSERT_TRUE(write_file(outro, "x"));
    const auto stamp = aside_stamp();
    ASSERT_TRUE(write_file(aside_path(outro, stamp, 1), "ocupado"));
    auto file = make_private_dir(outro);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->motivo, "não é uma pasta");
    EXPECT_TRUE(std::filesystem::is_directory(outro));
    if (file->posta_de_lado->filename() != aside_path(outro, aside_stamp(), 1).filename()) {
        EXPECT_EQ(*file->posta_de_lado, aside_path(outro, stamp, 2));
    }
}

TEST(PastaSegura, TheAsideNameCarriesTheUtcStamp) {
    EXPECT_EQ(aside_path("/var/lib/SmsOlvan", "20270103-151800", 1),
              std::filesystem::path("/var/lib/SmsOlvan.nao-confiavel-20270103-151800"));
    EXPECT_EQ(aside_path("/var/lib/SmsOlvan", "20270103-151800", 3),
              std::filesystem::path("/var/lib/SmsOlvan.nao-confiavel-20270103-151800-3"));
    const auto stamp = aside_stamp();
    ASSERT_EQ(stamp.size(), 15u) << stamp;
    EXPECT_EQ(stamp[8], '-');
}

TEST(PastaSegura, AFolderThatCannotBeMadeIsTheOsError) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "arquivo", "x"));
    EXPECT_FALSE(make_private_dir(tmp / "arquivo" / "SmsOlvan"));
}

} // namespace
} // namespace sms::os
