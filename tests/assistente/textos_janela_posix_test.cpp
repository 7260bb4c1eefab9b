// On Linux the window's "Começar" without root says how to open it with root, never a Windows
// text.
#include "plataforma/textos_sistema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sms::os {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(TextosJanela, WithoutRootTheWindowNamesPkexecAndSudo) {
    const std::string text(host_texts().window_needs_admin);
    EXPECT_THAT(text, HasSubstr("`pkexec sms-agent`"));
    EXPECT_THAT(text, HasSubstr("`sudo sms-agent`"));
    EXPECT_THAT(text, Not(HasSubstr("Windows")));
    EXPECT_THAT(std::string(host_texts().admin_hint), HasSubstr("sudo"));
}

} // namespace
} // namespace sms::os
