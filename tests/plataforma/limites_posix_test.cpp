// The descriptor limit raised at start: a soft limit below the hard one goes up to it, one at
// the hard limit stays, and the hard limit itself is never touched.
#include "plataforma/limites.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace sms::os {
namespace {

struct Restaura {
    rlimit antes{};
    Restaura() { ::getrlimit(RLIMIT_NOFILE, &antes); }
    ~Restaura() { ::setrlimit(RLIMIT_NOFILE, &antes); }
};

TEST(LimiteDescritores, SoftLimitGoesUpToTheHardOne) {
    Restaura restaura;
    rlimit lim = restaura.antes;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 64) {
        GTEST_SKIP() << "hard limit too low to lower the soft one below it";
    }
    lim.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);

    auto r = raise_descriptor_limit();
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->antes, 64u);
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_max, restaura.antes.rlim_max) << "the hard limit is not ours to change";
    EXPECT_GT(now.rlim_cur, 64u);
    if (now.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(now.rlim_cur, now.rlim_max);
    }
    EXPECT_EQ((*r)->depois, static_cast<std::uint64_t>(now.rlim_cur));

    // At the hard limit already: nothing changes.
    auto again = raise_descriptor_limit();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->antes, (*again)->depois);
    EXPECT_EQ((*again)->depois, static_cast<std::uint64_t>(now.rlim_cur));
}

} // namespace
} // namespace sms::os
