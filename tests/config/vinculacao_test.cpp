#include "config/credencial.hpp"
#include "config/pasta_dados.hpp"
#include "config/vinculacao.hpp"
#include "plataforma/trava.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms {
namespace {

using config::Credencial;
namespace fs = std::filesystem;

constexpr const char* kLinked =
    "esta chipeira já está vinculada: desvincule antes de usar outro código";

Credencial cred(std::string id, std::string chave = "0123456789abcdef") {
    return Credencial{"proj", "key", std::move(id), std::move(chave), "rt-" + id, 1735689600123};
}

std::vector<std::string> files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config::credentials_dir(), ec)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Vinculacao : public ::testing::Test {
protected:
    test::DataRoot root;
    const std::string chave = "0123456789abcdef";
    int pairs = 0;
};

TEST_F(Vinculacao, LinksAndLeavesOnlyTheCredential) {
    auto r = config::link_chipeira(chave, [&] {
        ++pairs;
        // The lock is held while pairing.
        EXPECT_TRUE(fs::exists(config::link_lock_path(chave)));
        return Result<Credencial>(cred("A"));
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(pairs, 1);
    EXPECT_EQ(config::load_credential(chave).value(), cred("A"));
    EXPECT_EQ(files(), std::vector<std::string>{chave + ".bin"}) << "no lock, no temporary file";
}

// The other link of this chipeira holds the lock and links it meanwhile: this one waits, then
// is refused with the "already linked" text before pairing, so its code is not spent.
TEST_F(Vinculacao, LoserWaitsThenIsRefusedWithoutPairing) {
    ASSERT_TRUE(fs::create_directories(config::credentials_dir()));
    auto other = os::TravaArquivo::try_take(config::link_lock_path(chave));
    ASSERT_TRUE(other && *other);
    int waits = 0;
    config::LinkLockWait wait;
    wait.sleep = [&](std::chrono::milliseconds) {
        if (++waits == 3) { // the other one saves, then lets go
            ASSERT_TRUE(config::save_new_credential(cred("WINNER")));
            other->reset();
        }
    };
    auto r = config::link_chipeira(
        chave, [&] { return ++pairs, Result<Credencial>(cred("LOSER")); }, wait);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kLinked);
    EXPECT_EQ(pairs, 0);
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(config::load_credential(chave).value().chipeiraId, "WINNER");
}

TEST_F(Vinculacao, StuckHolderEndsTheWaitWithAClearError) {
    ASSERT_TRUE(fs::create_directories(config::credentials_dir()));
    auto other = os::TravaArquivo::try_take(config::link_lock_path(chave));
    ASSERT_TRUE(other && *other);
    int waits = 0;
    config::LinkLockWait wait{std::chrono::milliseconds(500), [&](auto) { ++waits; }};
    auto r = config::link_chipeira(
        chave, [&] { return ++pairs, Result<Credencial>(cred("X")); }, wait);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string(config::kLinkBusy));
    EXPECT_EQ(pairs, 0);
    EXPECT_EQ(waits, 500 / config::kLinkLockPoll.count() + 1);
}

TEST_F(Vinculacao, AlreadyLinkedIsRefusedAtOnce) {
    ASSERT_TRUE(config::save_credential(cred("OLD")));
    auto r = config::link_chipeira(chave, [&] { return ++pairs, Result<Credencial>(cred("NEW")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kLinked);
    EXPECT_EQ(pairs, 0);
    EXPECT_EQ(config::load_credential(chave).value().chipeiraId, "OLD");
}

TEST_F(Vinculacao, PairingFailureSavesNothingAndFreesTheChipeira) {
    auto r =
        config::link_chipeira(chave, [] { return Result<Credencial>(fail("código inválido")); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "código inválido");
    EXPECT_TRUE(files().empty());
    auto again = config::link_chipeira(chave, [] { return Result<Credencial>(cred("B")); });
    EXPECT_TRUE(again);
}

// A writer that takes no lock (an older agent) saves during our pairing: the check right
// before the rename keeps its file, and ours leaves nothing behind.
TEST_F(Vinculacao, FileAppearingDuringPairingIsKept) {
    auto r = config::link_chipeira(chave, [&] {
        EXPECT_TRUE(config::save_credential(cred("MEANWHILE")));
        return Result<Credencial>(cred("MINE"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kLinked);
    EXPECT_EQ(config::load_credential(chave).value().chipeiraId, "MEANWHILE");
    EXPECT_EQ(files(), std::vector<std::string>{chave + ".bin"});
}

TEST_F(Vinculacao, OtherChipeirasAreNotHeldUp) {
    ASSERT_TRUE(fs::create_directories(config::credentials_dir()));
    auto other = os::TravaArquivo::try_take(config::link_lock_path("ffffffffffffffff"));
    ASSERT_TRUE(other && *other);
    auto r = config::link_chipeira(chave, [&] { return Result<Credencial>(cred("A")); });
    EXPECT_TRUE(r);
}

} // namespace
} // namespace sms
