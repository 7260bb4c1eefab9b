#include "plataforma/protecao.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms {
namespace {

TEST(Protecao, RoundTripsArbitraryBytes) {
    test::DataRoot root;
    const std::string plain = std::string("segredo\0com zero\xff\x01", 19) + std::string(5000, 'x');
    auto sealed = os::protect(plain);
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->find("segredo"), std::string::npos);
    auto back = os::unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, plain);
}

TEST(Protecao, EmptyInputRoundTrips) {
    test::DataRoot root;
    auto sealed = os::protect("");
    ASSERT_TRUE(sealed) << sealed.error().message;
    auto back = os::unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, "");
}

TEST(Protecao, DamagedDataIsRefused) {
    test::DataRoot root;
    auto sealed = os::protect("refresh-token-value");
    ASSERT_TRUE(sealed);
    for (size_t pos : {size_t{0}, sealed->size() / 2, sealed->size() - 1}) {
        std::string bad = *sealed;
        bad[pos] = static_cast<char>(bad[pos] ^ 0x5a);
        auto r = os::unprotect(bad);
        EXPECT_FALSE(r) << "byte " << pos;
        if (!r) {
            EXPECT_FALSE(r.error().message.empty());
        }
    }
    EXPECT_FALSE(os::unprotect(""));
    EXPECT_FALSE(os::unprotect("abc"));
}

TEST(Protecao, MachineKeyLivesBesideTheDataFolder) {
    test::DataRoot root;
    ASSERT_TRUE(os::protect("x"));
    auto key = os::machine_key_path();
    if (key.empty()) {
        GTEST_SKIP() << "the OS keeps its own keys";
    }
    EXPECT_EQ(key.parent_path(), root.root());
    EXPECT_TRUE(std::filesystem::is_regular_file(key));
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    // Owner only: nobody but the administrator account reads the key.
    auto perms = std::filesystem::status(key).permissions();
    using P = std::filesystem::perms;
    EXPECT_EQ(perms & (P::group_all | P::others_all), P::none);
    if (std::filesystem::exists(root.data())) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(root.data())) {
            EXPECT_NE(e.path().filename(), key.filename());
        }
    }
}

TEST(Protecao, AnotherMachineKeyCannotOpen) {
    std::string sealed;
    {
        test::DataRoot first;
        auto s = os::protect("token");
        ASSERT_TRUE(s);
        sealed = *s;
        if (os::machine_key_path().empty()) {
            GTEST_SKIP() << "one machine key only";
        }
    }
    test::DataRoot second;
    ASSERT_TRUE(os::protect("other")); // makes this "machine"'s key
    EXPECT_FALSE(os::unprotect(sealed));
}

TEST(Protecao, UnprotectWithoutKeyFailsAndCreatesNoKey) {
    test::DataRoot root;
    if (os::machine_key_path().empty()) {
        GTEST_SKIP() << "the OS keeps its own keys";
    }
    std::string fake(100, '\x11');
    EXPECT_FALSE(os::unprotect(fake));
    EXPECT_FALSE(std::filesystem::exists(os::machine_key_path()));
}

TEST(Protecao, KeyIsKeptAcrossCalls) {
    test::DataRoot root;
    auto a = os::protect("um");
    auto b = os::protect("dois");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(os::unprotect(*a).value_or(""), "um");
    EXPECT_EQ(os::unprotect(*b).value_or(""), "dois");
    // Same plain text twice: a fresh nonce each time.
    EXPECT_NE(os::protect("um").value_or(""), *a);
}

} // namespace
} // namespace sms
