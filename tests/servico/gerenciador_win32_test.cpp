// The real service manager, as far as a test can use it without installing anything.
#include "plataforma/servicos.hpp"
#include "servico/instalacao.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sms::os {
namespace {

using ::testing::HasSubstr;

TEST(GerenciadorReal, UnknownServiceIsNotInstalledAndCannotBeOpenedForRemoval) {
    EXPECT_EQ(query_service_state(L"SmsOlvanTesteInexistente"), "não instalado");
    auto manager = open_service_manager(false);
    ASSERT_TRUE(manager) << manager.error().message;
    auto s = (*manager)->open_for_removal(L"SmsOlvanTesteInexistente");
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().message, HasSubstr("(os error 1060)"));
}

TEST(GerenciadorReal, ExecutablePathCopyAndSameFile) {
    auto exe = executable_path();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "test_servico.exe");
    EXPECT_TRUE(same_file(*exe, *exe));

    test::TempDir tmp;
    const auto copy = tmp / "copia.exe";
    test::write_all(copy, "old");
    ASSERT_TRUE(copy_file_replacing(*exe, copy)); // replaces an existing file
    EXPECT_EQ(std::filesystem::file_size(copy), std::filesystem::file_size(*exe));
    EXPECT_FALSE(same_file(*exe, copy));
    EXPECT_FALSE(same_file(*exe, tmp / "nao-existe.exe"));

    auto missing = copy_file_replacing(tmp / "nao-existe.exe", copy);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("(os error 2)"));
}

} // namespace
} // namespace sms::os
