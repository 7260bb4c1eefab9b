// What root writes into a folder that belongs to another account (the service's data folder)
// becomes that account's, so the service keeps reading and rewriting it.
#include "plataforma/arquivos.hpp"
#include "plataforma/systemd.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace sms::os {
namespace {

constexpr uid_t kOutro = 4242;
constexpr gid_t kGrupo = 4343;

uid_t owner(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_uid;
}

TEST(DonoDaPasta, RootsNewFilesAndFoldersTakeTheFoldersOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "só o root troca o dono";
    }
    test::TempDir dir;
    const auto servico = dir / "SmsOlvan";
    std::filesystem::create_directory(servico);
    ASSERT_EQ(::chown(servico.c_str(), kOutro, kGrupo), 0);

    ASSERT_TRUE(write_file(servico / "config.json", "{}"));
    ASSERT_TRUE(create_dirs(servico / "credenciais" / "sub"));
    ASSERT_TRUE(write_file(servico / "credenciais" / "x.bin", "x"));
    for (const auto& p : {servico / "config.json", servico / "credenciais",
                          servico / "credenciais" / "sub", servico / "credenciais" / "x.bin"}) {
        EXPECT_EQ(owner(p), kOutro) << p;
    }
    // A folder of root's own keeps what root writes root's.
    ASSERT_TRUE(write_file(dir / "solto.txt", "x"));
    EXPECT_EQ(owner(dir / "solto.txt"), 0u);
}

} // namespace
} // namespace sms::os
