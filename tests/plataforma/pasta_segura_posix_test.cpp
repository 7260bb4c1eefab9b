// The POSIX stand-in of the data folder's rights: 0700 from its creation, owner root.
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

TEST(PastaSegura, AFolderThatCannotBeMadeIsTheOsError) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "arquivo", "x"));
    EXPECT_FALSE(make_private_dir(tmp / "arquivo" / "SmsOlvan"));
}

} // namespace
} // namespace sms::os
