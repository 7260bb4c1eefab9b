#include "plataforma/trava.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms {
namespace {

std::optional<os::TravaArquivo> take(const std::filesystem::path& p) {
    auto r = os::TravaArquivo::try_take(p);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::move(*r) : std::nullopt;
}

// Two handles of one process conflict as two processes do (flock per open file, Windows
// sharing per handle), so one process shows the exclusion.
TEST(TravaArquivo, ExclusiveUntilReleasedThenRemoved) {
    test::TempDir dir;
    const auto path = dir / "chave.lock";
    {
        auto first = take(path);
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(take(path)) << "a second holder while the first holds it";
        EXPECT_FALSE(take(path)) << "and again: trying never waits nor steals";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "released: the lock file goes";
    auto again = take(path);
    EXPECT_TRUE(again);
}

TEST(TravaArquivo, LeftoverFileOfADeadHolderIsTakenOver) {
    test::TempDir dir;
    const auto path = dir / "chave.lock";
    test::write_all(path, "123\n"); // as a holder killed before its release would leave it
    auto lock = take(path);
    EXPECT_TRUE(lock);
}

TEST(TravaArquivo, MissingFolderIsAnError) {
    test::TempDir dir;
    auto r = os::TravaArquivo::try_take(dir / "nao-existe" / "chave.lock");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
}

TEST(TravaArquivo, MovedLockStaysHeld) {
    test::TempDir dir;
    const auto path = dir / "chave.lock";
    auto first = take(path);
    ASSERT_TRUE(first);
    os::TravaArquivo moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(take(path));
}

} // namespace
} // namespace sms
