// Keeping the PC awake: the flags of SetThreadExecutionState as Microsoft documents them
// (ES_CONTINUOUS 0x80000000, ES_SYSTEM_REQUIRED 0x00000001; never ES_DISPLAY_REQUIRED 0x2 or
// ES_AWAYMODE_REQUIRED 0x40: the screen may turn off, and away mode is for media servers).
#include "plataforma/energia.hpp"
#include "plataforma/energia_win32.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sms::os {
namespace {

TEST(ManterAcordado, RequestsTheSystemOnlyAndReleasesWithContinuousAlone) {
    std::vector<unsigned long> flags;
    auto fake = [&](unsigned long f) -> unsigned long {
        flags.push_back(f);
        return 0x80000000ul; // the previous state
    };
    EXPECT_TRUE(keep_system_awake_with(true, fake));
    EXPECT_TRUE(keep_system_awake_with(false, fake));
    EXPECT_EQ(flags, (std::vector<unsigned long>{0x80000001ul, 0x80000000ul}));
}

TEST(ManterAcordado, AFailedCallIsAnError) {
    auto r = keep_system_awake_with(true, [](unsigned long) -> unsigned long { return 0; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "SetThreadExecutionState falhou");
}

TEST(ManterAcordado, TheRealCallIsAccepted) {
    EXPECT_TRUE(keep_system_awake(true));
    EXPECT_TRUE(keep_system_awake(false));
}

} // namespace
} // namespace sms::os
