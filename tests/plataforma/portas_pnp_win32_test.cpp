// The native port lister against the real configuration manager (Wine here): it must run and,
// with no chipeira attached, give no line and no error, so PowerShell is never started.
#include "plataforma/portas_pnp.hpp"
#include "plataforma/portas_usb.hpp"

#include <gtest/gtest.h>

namespace sms {
namespace {

TEST(PnpPortLinesWindows, RunsAndFindsNoChipeira) {
    auto lines = os::list_pnp_port_lines();
    ASSERT_TRUE(lines) << lines.error().message;
    EXPECT_EQ(*lines, "");
    auto listed = os::list_chipeira_ports();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, "");
}

} // namespace
} // namespace sms
