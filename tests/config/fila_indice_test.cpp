// The queue's index: rebuilt from what the folder holds at start (stray temporaries of a crash
// included), and never trusted over the disk when others moved files in or out.
#include "config/fila.hpp"
#include "config/fila_indice.hpp"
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
using ::testing::UnorderedElementsAre;

SmsPendente record(std::string id, std::string texto) {
    return test::sms_record(std::move(id), std::move(texto));
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> texts(const std::vector<EntradaFila>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.sms.texto);
    }
    return out;
}

const std::string kA = "0123456789abcdef4123856789abcdef";
const std::string kB = "fedcba98765432104123856789abcdef";
const std::string kC = "00000000000040008000000000000001";

// What an agent killed in the middle of its writes leaves: finished files, a temporary whose
// rename never came (its SMS is still on the SIM) and a temporary of an SMS that is queued.
TEST(FilaIndice, RebuiltFromAFolderWithStrayTemporaries) {
    test::TempDir tmp;
    const std::string a = "20260301140509120_" + kA + ".json";
    const std::string b_tmp = "20260301140509121_" + kB + ".json.tmp";
    const std::string a_tmp = "20260301140509122_" + kA + ".json.tmp";
    test::write_all(tmp / a, sms_to_json(record(kA, "na fila")));
    test::write_all(tmp / b_tmp, sms_to_json(record(kB, "sem rename")).substr(0, 20));
    test::write_all(tmp / a_tmp, sms_to_json(record(kA, "na fila")));
    test::write_all(tmp / "notas.txt", "x");

    Notificacao wake;
    // The SIM still holds B: read again, it is queued, not taken for the temporary.
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kB, "lida de novo"), wake));
    // A is queued already: not written twice.
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kA, "lida de novo"), wake));
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kC, "nova"), wake));

    auto listed = list_queue(tmp.path());
    // Oldest first; the two new ones may share a millisecond.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].sms.texto, "na fila");
    EXPECT_THAT(texts(listed), UnorderedElementsAre("na fila", "lida de novo", "nova"));
    // The temporaries stay as they were: nothing at start deletes a file.
    EXPECT_TRUE(fs::exists(tmp / b_tmp));
    EXPECT_TRUE(fs::exists(tmp / a_tmp));
    EXPECT_TRUE(fs::exists(tmp / "notas.txt"));
    EXPECT_EQ(names(tmp.path()).size(), 6u);

    for (const auto& e : listed) {
        remove_from_queue(e.path);
    }
    EXPECT_THAT(list_queue(tmp.path()), IsEmpty());
    EXPECT_THAT(names(tmp.path()), ElementsAre(b_tmp, a_tmp, "notas.txt"));
}

// Others change the folder behind the index (the "recusadas" move, a person, an older agent):
// an SMS whose file went away is written again, and files put in are listed and removed whole.
TEST(FilaIndice, FilesMovedInOrOutByOthersAreSeen) {
    test::TempDir tmp;
    Notificacao wake;
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kA, "a"), wake));
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kB, "b"), wake));
    auto listed = list_queue(tmp.path());
    ASSERT_EQ(listed.size(), 2u);

    // A moved out without the queue's knowledge, then read from the SIM again.
    fs::create_directory(tmp / "recusadas");
    fs::rename(listed[0].path, tmp / "recusadas" / listed[0].path.filename());
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kA, "a de novo"), wake));
    EXPECT_THAT(texts(list_queue(tmp.path())), UnorderedElementsAre("b", "a de novo"));

    // A copy of B under an older name, put by hand: listed once, removed with B.
    test::write_all(tmp / ("20000101000000000_" + kB + ".json"), sms_to_json(record(kB, "cópia")));
    listed = list_queue(tmp.path());
    EXPECT_THAT(texts(listed), ElementsAre("cópia", "a de novo"));
    remove_from_queue(listed[0].path);
    EXPECT_THAT(texts(list_queue(tmp.path())), ElementsAre("a de novo"));

    // The folder deleted and made again: nothing of it is remembered.
    fs::remove_all(tmp.path());
    fs::create_directory(tmp.path());
    ASSERT_TRUE(enqueue_sms(tmp.path(), record(kA, "a outra vez"), wake));
    EXPECT_THAT(texts(list_queue(tmp.path())), ElementsAre("a outra vez"));
}

// One folder, one index, however its path is spelt.
TEST(FilaIndice, OneIndexPerFolder) {
    test::TempDir tmp;
    auto one = IndiceFila::of(tmp.path());
    EXPECT_EQ(one, IndiceFila::of(tmp.path() / ""));
    EXPECT_EQ(one, IndiceFila::of(tmp.path() / "x" / ".."));
    EXPECT_NE(one, IndiceFila::of(tmp / "outra"));
}

TEST(FilaIndice, IdInName) {
    struct Case {
        std::string name;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {"20260301140509120_" + kA + ".json", kA},
        {"x_" + kA + ".json", kA},
        {"_" + kA + ".json", kA},
        {kA + ".json", std::nullopt},
        {"20260301140509120_" + kA + ".json.tmp", std::nullopt},
        {"20260301140509120_" + kA + ".JSON", std::nullopt},
        {"20260301140509120-" + kA + ".json", std::nullopt},
        {"20260301140509120_0123456789ABCDEF4123856789ABCDEF.json", std::nullopt},
        {"20260301140509120_0123456789abcdef4123856789abcde.json", std::nullopt},
        {"z_good.json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = id_in_name(c.name);
        EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.id);
    }
}

} // namespace
} // namespace sms::config
