#include "config/fila.hpp"
#include "config/fila_morta.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sms::config {
namespace {

namespace fs = std::filesystem;

// The refused SMS leaves the queue listing, keeps its bytes and name, and gets its reason
// beside it; on Windows the move is MoveFileExW through the shared replace-by-rename.
TEST(FilaMorta, MovedAsideKeptAndCounted) {
    test::TempDir dir;
    const auto fila = dir / "fila";
    fs::create_directories(fila);
    EXPECT_EQ(count_dead_letters(fila), 0u) << "no folder yet";
    const std::string name = "20260301140509120_0123456789abcdef4123856789abcdef.json";
    const std::string bytes = R"({"id":"0123456789abcdef4123856789abcdef","slot":0,"porta":"COM7",)"
                              R"("texto":"ação","recebidoEm":"2026-03-01T14:05:09.120Z"})";
    test::write_all(fila / name, bytes);
    ASSERT_EQ(list_queue(fila).size(), 1u);

    ASSERT_TRUE(move_to_dead_letter(fila / name, "Firestore PERMISSION_DENIED: recusado"));
    EXPECT_TRUE(list_queue(fila).empty());
    EXPECT_EQ(test::read_all(dead_letter_dir(fila) / name), bytes);
    EXPECT_EQ(test::read_all(dead_letter_dir(fila) / (name + ".motivo.txt")),
              "Firestore PERMISSION_DENIED: recusado");
    EXPECT_EQ(count_dead_letters(fila), 1u) << "the reason file is not an SMS";

    // A second one joins it; a missing entry is an error and changes nothing.
    test::write_all(fila / "b.json", "{}");
    ASSERT_TRUE(move_to_dead_letter(fila / "b.json", "x"));
    EXPECT_EQ(count_dead_letters(fila), 2u);
    EXPECT_FALSE(move_to_dead_letter(fila / "nao-existe.json", "x"));
    EXPECT_EQ(count_dead_letters(fila), 2u);
}

} // namespace
} // namespace sms::config
