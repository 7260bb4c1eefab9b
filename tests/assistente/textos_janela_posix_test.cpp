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

TEST(TextosJanela, NoLinuxTextNamesWindowsOrItsExe) {
    const auto& t = host_texts();
    for (std::string_view text :
         {t.service_manager, t.admin_hint, t.usage_install, t.usage_files, t.linked_not_running,
          t.window_needs_admin, t.starts_with, t.to_see_state, t.without_window}) {
        EXPECT_THAT(std::string(text), Not(HasSubstr("Windows"))) << text;
        EXPECT_THAT(std::string(text), Not(HasSubstr(".exe"))) << text;
        EXPECT_THAT(std::string(text), Not(HasSubstr("administrador"))) << text;
    }
    EXPECT_THAT(std::string(t.without_window), HasSubstr("\"sudo sms-agent instalar\""));
}

} // namespace
} // namespace sms::os
