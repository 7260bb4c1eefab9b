// One SMS id, one upload: the same message read again is queued once, and copies of an id
// already in the folder (left by an older agent, or copied by hand) are listed and removed as one.
#include "config/fila.hpp"
#include "config/partes.hpp"
#include "support/sms_teste.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace sms::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

SmsPendente record(std::string id, std::string texto) {
    return test::sms_record(std::move(id), std::move(texto));
}

std::size_t files(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        n += e.is_regular_file();
    }
    return n;
}

TEST(FilaCopias, SameIdIsQueuedOnceAndListedOnceAndRemovedWhole) {
    test::TempDir tmp;
    Notificacao wake;
    const std::string a = "0123456789abcdef4123856789abcdef";
    const std::string b = "fedcba98765432104123856789abcdef";
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(a, "primeira"), wake));
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(a, "lida de novo"), wake));
    EXPECT_EQ(files(tmp.path()), 1u);
    EXPECT_TRUE(wake.try_take());

    // Copies written by someone else: listed once (the first by name), removed together.
    test::write_all(tmp / ("20000101000000000_" + a + ".json"), sms_to_json(record(a, "cópia")));
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(b, "outra"), wake));
    auto listed = list_queue(tmp.path());
    ASSERT_THAT(listed, SizeIs(2));
    EXPECT_EQ(listed[0].sms.texto, "cópia");
    EXPECT_EQ(listed[1].sms.id, b);
    remove_from_queue(listed[0].path);
    listed = list_queue(tmp.path());
    ASSERT_THAT(listed, SizeIs(1));
    EXPECT_EQ(listed[0].sms.id, b);
    EXPECT_EQ(files(tmp.path()), 1u);
}

ParteGuardada part(std::uint32_t seq, std::string pdu) {
    ParteGuardada p;
    p.grupo = "0123456789abcdef4123856789abcdef";
    p.sequencia = seq;
    p.origem = OrigemSms{"00a1b2c3d4e5f607", 2, "COM8", "724031234500001", std::nullopt};
    p.pdu = std::move(pdu);
    p.recebidoEm = "2026-03-01T14:05:09.120Z";
    return p;
}

TEST(Partes, SavedDurablyListedByGroupAndRemoved) {
    test::TempDir tmp;
    ASSERT_TRUE(save_part(tmp.path(), part(2, "AA")));
    ASSERT_TRUE(save_part(tmp.path(), part(1, "BB")));
    ASSERT_TRUE(save_part(tmp.path(), part(1, "BB"))); // again: replaces, counts once
    auto other = part(1, "CC");
    other.grupo = "ffffffffffff4fffbfffffffffffffff";
    ASSERT_TRUE(save_part(tmp.path(), other));
    // Foreign and damaged files are left alone and skipped.
    test::write_all(parts_dir(tmp.path()) / "notas.txt", "x");
    test::write_all(parts_dir(tmp.path()) / "0123456789abcdef4123856789abcdef_003.json", "{");
    auto mine = list_parts(tmp.path(), "0123456789abcdef4123856789abcdef");
    ASSERT_THAT(mine, SizeIs(2));
    EXPECT_EQ(mine[0], part(1, "BB"));
    EXPECT_EQ(mine[1], part(2, "AA"));
    EXPECT_THAT(list_parts(tmp.path()), SizeIs(3));

    remove_parts(tmp.path(), "0123456789abcdef4123856789abcdef");
    EXPECT_THAT(list_parts(tmp.path(), "0123456789abcdef4123856789abcdef"), IsEmpty());
    EXPECT_THAT(list_parts(tmp.path()), ElementsAre(other));
    EXPECT_TRUE(fs::exists(parts_dir(tmp.path()) / "notas.txt"));
    // The queue itself never lists the parts folder's files.
    EXPECT_THAT(list_queue(tmp.path()), IsEmpty());
}

TEST(Partes, GroupThatIsNotOursIsRefused) {
    test::TempDir tmp;
    auto p = part(1, "AA");
    p.grupo = "../../x";
    EXPECT_FALSE(save_part(tmp.path(), p).has_value());
    EXPECT_FALSE(fs::exists(parts_dir(tmp.path()) / "x"));
}

} // namespace
} // namespace sms::config
