#include "plataforma/protecao.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace sms {
namespace {

// A machine key that others can read (or write) is refused, for sealing and for opening: it
// may have been copied, or chosen by someone else.
TEST(ProtecaoPosix, KeyFileOpenToOthersIsRefused) {
    struct Case {
        mode_t mode;
        bool ok;
    };
    for (auto c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                   Case{0644, false}, Case{0620, false}, Case{0602, false}, Case{0660, false},
                   Case{0610, false}, Case{0601, false}}) {
        test::DataRoot root;
        auto sealed = os::protect("token");
        ASSERT_TRUE(sealed) << sealed.error().message;
        const auto key = os::machine_key_path();
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        auto opened = os::unprotect(*sealed);
        auto again = os::protect("outro");
        EXPECT_EQ(opened.has_value(), c.ok) << std::oct << c.mode;
        EXPECT_EQ(again.has_value(), c.ok) << std::oct << c.mode;
        if (!c.ok && !opened) {
            EXPECT_EQ(opened.error().message,
                      "chave da máquina com permissões abertas a outros usuários em " +
                          key.string() + ": deve ser só do dono (0600)");
        }
        if (c.ok) {
            EXPECT_EQ(opened.value_or(""), "token");
        }
    }
}

} // namespace
} // namespace sms
