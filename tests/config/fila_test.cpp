#include "config/fila.hpp"
#include "config/pasta_dados.hpp"
#include "plataforma/arquivos.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

namespace sms::config {
namespace {

namespace fs = std::filesystem;

SmsPendente full_record(std::string id = "0123456789abcdef4123856789abcdef") {
    SmsPendente s;
    s.id = std::move(id);
    s.chipeira = "00a1b2c3d4e5f607";
    s.slot = 3;
    s.porta = "COM7";
    s.imsi = "724051234567890";
    s.numero = "+5511987654321";
    s.de = "+5511900000000";
    s.data = "24/05/01,12:34:56-12";
    s.texto = "Seu código é 4821";
    s.codigo = "4821";
    s.recebidoEm = "2026-03-01T14:05:09.120Z";
    return s;
}

class FilaTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(os::create_dirs(queue_dir())); }

    std::vector<std::string> names_on_disk() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(queue_dir())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void put(const std::string& name, const std::string& bytes) const {
        test::write_all(queue_dir() / name, bytes);
    }

    test::DataRoot root_;
    Notificacao wake_;
};

TEST_F(FilaTest, EnqueueWritesCompactJsonInKeyOrderAndWakes) {
    const auto sms = full_record();
    ASSERT_TRUE(enqueue_sms(sms, wake_));
    EXPECT_TRUE(wake_.try_take());

    const auto names = names_on_disk();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{17}_)" + sms.id + R"(\.json)")))
        << names[0];
    EXPECT_EQ(test::read_all(queue_dir() / names[0]),
              R"({"id":"0123456789abcdef4123856789abcdef","chipeira":"00a1b2c3d4e5f607","slot":3,)"
              R"("porta":"COM7","imsi":"724051234567890","numero":"+5511987654321",)"
              R"("de":"+5511900000000","data":"24/05/01,12:34:56-12","texto":"Seu código é 4821",)"
              R"("codigo":"4821","recebidoEm":"2026-03-01T14:05:09.120Z"})");

    const auto listed = list_queue();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].sms, sms);
    EXPECT_EQ(listed[0].path, queue_dir() / names[0]);
}

TEST_F(FilaTest, AbsentValuesAreWrittenAsNullAndOnlyRequiredEscapes) {
    SmsPendente sms;
    sms.id = "ffffffffffff4fffbfffffffffffffff";
    sms.slot = 0;
    sms.porta = "COM12";
    sms.texto = "a\"b\\c\nd\te/f é \x01 😀";
    sms.recebidoEm = "2026-03-01T14:05:09.000Z";
    EXPECT_EQ(sms_to_json(sms),
              R"({"id":"ffffffffffff4fffbfffffffffffffff","chipeira":"","slot":0,"porta":"COM12",)"
              R"("imsi":null,"numero":null,"de":null,"data":null,)"
              R"("texto":"a\"b\\c\nd\te/f é \u0001 😀","codigo":null,)"
              R"("recebidoEm":"2026-03-01T14:05:09.000Z"})");
    auto back = sms_from_json(sms_to_json(sms));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sms);
}

TEST_F(FilaTest, MissingOptionalKeysReadAsAbsent) {
    put("20260301140509120_a.json",
        R"({"id":"abc","slot":2,"porta":"COM3","texto":"oi","recebidoEm":"x","extra":[1,{}]}  )"
        "\n");
    const auto listed = list_queue();
    ASSERT_EQ(listed.size(), 1u);
    const auto& s = listed[0].sms;
    EXPECT_EQ(s.id, "abc");
    EXPECT_EQ(s.chipeira, "");
    EXPECT_EQ(s.slot, 2u);
    EXPECT_EQ(s.imsi, std::nullopt);
    EXPECT_EQ(s.numero, std::nullopt);
    EXPECT_EQ(s.de, std::nullopt);
    EXPECT_EQ(s.data, std::nullopt);
    EXPECT_EQ(s.codigo, std::nullopt);
    EXPECT_EQ(sms_to_json(s), R"({"id":"abc","chipeira":"","slot":2,"porta":"COM3","imsi":null,)"
                              R"("numero":null,"de":null,"data":null,"texto":"oi","codigo":null,)"
                              R"("recebidoEm":"x"})");
}

TEST_F(FilaTest, UnreadableAndForeignFilesAreSkippedAndKept) {
    const std::string good = sms_to_json(full_record());
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"a_invalid.json", "{not json"},
        {"b_empty.json", ""},
        {"c_array.json", "[1,2]"},
        {"d_trailing.json", good + "x"},
        {"e_two_objects.json", good + good},
        {"f_repeated.json",
         R"({"id":"a","id":"b","slot":1,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"g_no_id.json", R"({"slot":1,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"h_no_slot.json", R"({"id":"a","porta":"C","texto":"t","recebidoEm":"r"})"},
        {"i_no_porta.json", R"({"id":"a","slot":1,"texto":"t","recebidoEm":"r"})"},
        {"j_no_texto.json", R"({"id":"a","slot":1,"porta":"C","recebidoEm":"r"})"},
        {"k_no_recebido.json", R"({"id":"a","slot":1,"porta":"C","texto":"t"})"},
        {"l_negative.json", R"({"id":"a","slot":-1,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"m_fraction.json", R"({"id":"a","slot":1.5,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"n_float.json", R"({"id":"a","slot":1.0,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"o_huge.json", R"({"id":"a","slot":4294967296,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"p_text_slot.json", R"({"id":"a","slot":"1","porta":"C","texto":"t","recebidoEm":"r"})"},
        {"q_null_id.json", R"({"id":null,"slot":1,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"r_null_chip.json",
         R"({"id":"a","chipeira":null,"slot":1,"porta":"C","texto":"t","recebidoEm":"r"})"},
        {"s_num_code.json",
         R"({"id":"a","slot":1,"porta":"C","texto":"t","codigo":4821,"recebidoEm":"r"})"},
        {"t_bad_utf8.json", "{\"id\":\"a\xff\",\"slot\":1,\"porta\":\"C\",\"texto\":\"t\","
                            "\"recebidoEm\":\"r\"}"},
        {"u_foreign.txt", good},
        {"v_upper.JSON", good},
        {"w_left.json.tmp", good},
        {".json", good},
    };
    for (const auto& [name, bytes] : bad) {
        put(name, bytes);
    }
    fs::create_directory(queue_dir() / "x_folder.json");
    put("z_good.json", good);

    const auto listed = list_queue();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path.filename(), "z_good.json");
    for (const auto& [name, bytes] : bad) {
        EXPECT_TRUE(fs::exists(queue_dir() / name)) << name << " was deleted";
    }
}

TEST_F(FilaTest, ListedInNameOrderByteByByte) {
    const std::vector<std::string> written = {
        "30_c.json", "100_a.json", "2_b.json", "20260301140509120_f.json", "Z_d.json", "a_e.json"};
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Distinct ids: copies of one id are listed once.
        auto sms = full_record("0123456789abcdef4123856789abcde" + std::to_string(i));
        sms.slot = static_cast<std::uint32_t>(i);
        put(written[i], sms_to_json(sms));
    }
    std::vector<std::string> listed;
    for (const auto& e : list_queue()) {
        listed.push_back(e.path.filename().string());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"100_a.json", "20260301140509120_f.json",
                                                "2_b.json", "30_c.json", "Z_d.json", "a_e.json"}));
}

TEST_F(FilaTest, RecordsWrittenTogetherAllSurvive) {
    // Many writers in the same milliseconds: the id keeps the names apart.
    constexpr int kThreads = 4, kEach = 25;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([this] {
                for (int i = 0; i < kEach; ++i) {
                    ASSERT_TRUE(enqueue_sms(full_record(new_sms_id()), wake_));
                }
            });
        }
    }
    const auto listed = list_queue();
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ids.insert(listed[i].sms.id);
        if (i > 0) {
            EXPECT_LT(listed[i - 1].path.filename().string(), listed[i].path.filename().string());
        }
    }
    EXPECT_EQ(ids.size(), listed.size());
    EXPECT_TRUE(wake_.try_take());
    EXPECT_FALSE(wake_.try_take()); // a hundred notifications leave one permit
}

TEST_F(FilaTest, MissingFolderListsNothingAndRefusesWrites) {
    fs::remove_all(queue_dir());
    EXPECT_TRUE(list_queue().empty());
    auto r = enqueue_sms(full_record(), wake_);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_FALSE(wake_.try_take());
    EXPECT_FALSE(fs::exists(queue_dir()));
}

TEST_F(FilaTest, IdThatIsNotOursIsRefused) {
    for (const std::string id : {"", "../../x", "0123456789ABCDEF4123856789ABCDEF",
                                 "0123456789abcdef4123856789abcde", "a/b"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(enqueue_sms(full_record(id), wake_));
    }
    EXPECT_TRUE(names_on_disk().empty());
    EXPECT_FALSE(wake_.try_take());
}

TEST_F(FilaTest, RemoveDeletesAndIgnoresFailures) {
    ASSERT_TRUE(enqueue_sms(full_record(), wake_));
    auto listed = list_queue();
    ASSERT_EQ(listed.size(), 1u);
    remove_from_queue(listed[0].path);
    EXPECT_TRUE(list_queue().empty());
    EXPECT_NO_THROW(remove_from_queue(listed[0].path));
    EXPECT_NO_THROW(remove_from_queue(queue_dir() / "nao" / "existe.json"));
}

TEST_F(FilaTest, ExplicitFolder) {
    test::TempDir other;
    ASSERT_TRUE(enqueue_sms(other.path(), full_record(), wake_));
    EXPECT_EQ(list_queue(other.path()).size(), 1u);
    EXPECT_TRUE(list_queue().empty());
}

TEST(BuildSms, FromReadMessage) {
    parse::MensagemLida msg{"+5511900000000", "24/05/01,12:34:56-12", "Use G-482913 para entrar"};
    OrigemSms origem{"00a1b2c3d4e5f607", 4, "COM9", "724051234567890", std::nullopt};
    auto s = build_sms(msg, origem, "id", "2026-03-01T14:05:09.120Z");
    EXPECT_EQ(s, (SmsPendente{"id", "00a1b2c3d4e5f607", 4, "COM9", "724051234567890", std::nullopt,
                              "+5511900000000", "24/05/01,12:34:56-12", "Use G-482913 para entrar",
                              "G-482913", "2026-03-01T14:05:09.120Z"}));

    auto fresh = build_sms(parse::MensagemLida{std::nullopt, std::nullopt, "Pedido 12345"}, origem);
    EXPECT_EQ(fresh.codigo, std::nullopt);
    EXPECT_EQ(fresh.de, std::nullopt);
    EXPECT_TRUE(
        std::regex_match(fresh.id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
        << fresh.id;
    EXPECT_TRUE(
        std::regex_match(fresh.recebidoEm, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << fresh.recebidoEm;
}

TEST(NewSmsId, RandomVersion4) {
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        auto id = new_sms_id();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

} // namespace
} // namespace sms::config
