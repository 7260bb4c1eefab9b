// The card list as the state file describes it, and the code field's rules.
#include "assistente/chipeiras.hpp"

#include <gtest/gtest.h>

namespace sms::assistente {
namespace {

using Json = nlohmann::json;

std::vector<std::string> keys(const std::vector<ChipeiraEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
        out.push_back(e.chave);
    }
    return out;
}

Json state(Json chipeiras) {
    return Json{{"chipeiras", std::move(chipeiras)}};
}

Json linked(std::string chave, Json em, Json id, std::vector<std::string> portas = {"COM3"}) {
    Json ps = Json::array();
    for (auto& p : portas) {
        ps.push_back({{"porta", p}});
    }
    return {{"chave", chave},   {"vinculada", true}, {"vinculadaEm", em},
            {"chipeiraId", id}, {"portas", ps},      {"nuvem", "ok"}};
}

Json unlinked(std::string chave, std::vector<std::string> portas) {
    Json ps = Json::array();
    for (auto& p : portas) {
        ps.push_back({{"porta", p}});
    }
    return {{"chave", chave}, {"vinculada", false}, {"portas", ps}, {"chipeiraId", nullptr}};
}

TEST(NormalizeCode, KeepsAsciiLettersAndDigitsUpperCased) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const auto& c :
         {Case{"abcd-efgh-jkmn", "ABCDEFGHJKMN"}, Case{"  ABCD EFGH JKMN\t", "ABCDEFGHJKMN"},
          Case{"ABCD EFGH JKM", "ABCDEFGHJKM"}, Case{"ÉABCD-EFGH-JKM", "ABCDEFGHJKM"},
          Case{"çãõ", ""}, Case{"a1_b2.c3/d4", "A1B2C3D4"}, Case{"", ""},
          Case{"ＡＢＣ", ""}}) { // fullwidth letters are not ASCII
        EXPECT_EQ(normalize_code(c.in), c.out) << c.in;
    }
}

TEST(NormalizeCode, LinkEnabledOnlyAtTwelveAndHintOnlyWhenTypedAndWrong) {
    struct Case {
        const char* field;
        bool link;
        bool hint;
    };
    for (const auto& c : {Case{"abcd-efgh-jkmn", true, false}, Case{"ABCD EFGH JKM", false, true},
                          Case{"", false, false}, Case{"ÉBCD-EFGH-JKMN", false, true},
                          Case{"ABCD-EFGH-JKMN-P", false, true}, Case{"---", false, true}}) {
        EXPECT_EQ(can_link(c.field), c.link) << c.field;
        EXPECT_EQ(shows_code_hint(c.field), c.hint) << c.field;
    }
}

TEST(NormalizeCode, FieldKeepsTwentyCharactersNotBytes) {
    EXPECT_EQ(first_chars("ABCD-EFGH-JKMN-PQRS-TUVW", 20), "ABCD-EFGH-JKMN-PQRS-");
    EXPECT_EQ(first_chars("áéíóúãõçêôáéíóúãõçêôxy", 20), "áéíóúãõçêôáéíóúãõçêô");
    EXPECT_EQ(first_chars("curto", 20), "curto");
    // A code with separators fits whole.
    EXPECT_EQ(first_chars("ABCD - EFGH - JKMN", 20), "ABCD - EFGH - JKMN");
}

TEST(Lista, LinkedFirstThenLinkTimeIdAndSmallestPort) {
    auto list = listed_chipeiras(state(Json::array({
        unlinked("u-com9", {"COM9"}),
        unlinked("u-com5", {"COM12", "COM5"}),
        linked("l-late", 300, "a"),
        unlinked("u-none", {"/dev/ttyUSB0"}),
        linked("l-b", 100, "b"),
        linked("l-a", 100, "a"),
        linked("l-ab", 100, "ab"),
        unlinked("u-com10", {"COM10", "COMx"}),
    })));
    EXPECT_EQ(keys(list), (std::vector<std::string>{"l-a", "l-ab", "l-b", "l-late", "u-com5",
                                                    "u-com9", "u-com10", "u-none"}));
}

TEST(Lista, TwoUnlinkedThenALinkedOneListsTheLinkedFirst) {
    auto list = listed_chipeiras(state(Json::array(
        {unlinked("x", {"COM1"}), unlinked("y", {"COM2"}), linked("z", 1735689600000, "id")})));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].chave, "z");
}

TEST(Lista, OddValuesReadAsAbsent) {
    // vinculadaEm above int64 or not an integer counts as 0; unlinked entries ignore theirs.
    auto list = listed_chipeiras(state(Json::array({
        linked("big", Json(18446744073709551615ull), "m"),
        linked("float", 5.5, "m"),
        linked("neg", -5, "z"),
        linked("text", "100", "m"),
        {{"chave", "unlinked-old"},
         {"vinculada", false},
         {"vinculadaEm", -99},
         {"chipeiraId", "a"}},
    })));
    EXPECT_EQ(keys(list),
              (std::vector<std::string>{"neg", "big", "float", "text", "unlinked-old"}));
    EXPECT_EQ(list[1].vinculada_em, 0);
    EXPECT_EQ(list[4].vinculada_em, 0);
    EXPECT_EQ(list[4].chipeira_id, "");

    auto weird = listed_chipeiras(state(Json::array({Json{{"chave", 7},
                                                          {"vinculada", "true"},
                                                          {"detectada", 0},
                                                          {"rotulo", nullptr},
                                                          {"portas", "COM1"}},
                                                     Json(5)})));
    ASSERT_EQ(weird.size(), 2u);
    for (const auto& e : weird) {
        EXPECT_EQ(e.chave, "");
        EXPECT_FALSE(e.vinculada);
        EXPECT_FALSE(e.detectada);
        EXPECT_EQ(e.rotulo, "");
        EXPECT_FALSE(e.smallest_port);
    }
}

TEST(Lista, NoUsableListIsEmpty) {
    for (const auto& s : {std::optional<Json>{}, std::optional<Json>(Json::array()),
                          std::optional<Json>(Json{{"chipeiras", Json::object()}}),
                          std::optional<Json>(Json{{"outra", Json::array()}})}) {
        EXPECT_TRUE(listed_chipeiras(s).empty());
    }
}

TEST(Cartao, BadgeAndCableWarning) {
    auto list = listed_chipeiras(state(Json::array({
        {{"chave", "ok"}, {"vinculada", true}, {"nuvem", "ok"}, {"detectada", true}},
        {{"chave", "conectando"},
         {"vinculada", true},
         {"nuvem", "conectando"},
         {"detectada", false}},
        {{"chave", "sem-nuvem"}, {"vinculada", true}},
        {{"chave", "livre"}, {"vinculada", false}, {"nuvem", "ok"}},
    })));
    std::map<std::string, ChipeiraEntry> by_key;
    for (auto& e : list) {
        by_key[e.chave] = e;
    }
    EXPECT_EQ(badge_for(by_key["ok"]), Badge::Linked);
    EXPECT_EQ(badge_for(by_key["conectando"]), Badge::Connecting);
    EXPECT_EQ(badge_for(by_key["sem-nuvem"]), Badge::Connecting);
    EXPECT_EQ(badge_for(by_key["livre"]), Badge::NotLinked);
    EXPECT_FALSE(cable_unplugged(by_key["ok"]));
    EXPECT_TRUE(cable_unplugged(by_key["conectando"]));
    EXPECT_FALSE(cable_unplugged(by_key["sem-nuvem"])) << "no \"detectada\": no warning";
}

TEST(Cartao, LinkedChipeiraWithACloudFailureShowsTheFailure) {
    struct Case {
        Json nuvem;
        Badge badge;
        std::string text;
    };
    for (const auto& c : {
             Case{"ok", Badge::Linked, "conectado"},
             Case{"conectando", Badge::Connecting, "conectando"},
             Case{"", Badge::Connecting, ""},
             Case{"aguardando código", Badge::Connecting, "aguardando código"},
             Case{nullptr, Badge::Connecting, ""},
             Case{"HTTP 403: acesso negado", Badge::CloudError,
                  "Esta chipeira foi desvinculada no painel. Gere um código novo para vinculá-la "
                  "de novo."},
             Case{"Firestore recusou a escrita (HTTP 500)", Badge::CloudError,
                  "Firestore recusou a escrita (HTTP 500)"},
         }) {
        auto list = listed_chipeiras(
            state(Json::array({{{"chave", "a"}, {"vinculada", true}, {"nuvem", c.nuvem}}})));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(badge_for(list[0]), c.badge) << c.nuvem;
        EXPECT_EQ(cloud_error_text(list[0]), c.text) << c.nuvem;
    }
    // Not linked: the status of a link that is not there is not shown.
    auto free = listed_chipeiras(
        state(Json::array({{{"chave", "b"}, {"vinculada", false}, {"nuvem", "erro HTTP 500"}}})));
    EXPECT_EQ(badge_for(free[0]), Badge::NotLinked);
}

TEST(Cartao, ShortenedCountsCharactersNotBytes) {
    EXPECT_EQ(shortened("Sem conexão", 11), "Sem conexão");
    EXPECT_EQ(shortened("Sem conexão", 10), "Sem conexã…");
    EXPECT_EQ(shortened("Sem conexão", 3), "Sem…");
    EXPECT_EQ(shortened("", 3), "");
}

TEST(ListaAntiga, SaysHowOldTheStateFileIsAfterAMinute) {
    using namespace std::chrono;
    // 2025-01-31T12:00:00Z
    const system_clock::time_point written = sys_days(year(2025) / 1 / 31) + hours(12);
    struct Case {
        const char* at;
        seconds later;
        std::optional<std::string> ago; // the words before " atrás"
    };
    for (const auto& c : {
             Case{"2025-01-31T12:00:00.000Z", seconds(30), std::nullopt},
             Case{"2025-01-31T12:00:00.000Z", seconds(60), std::nullopt},
             Case{"2025-01-31T12:00:00.000Z", seconds(61), "1 minuto"},
             Case{"2025-01-31T12:00:00.000Z", minutes(5), "5 minutos"},
             Case{"2025-01-31T12:00:00Z", minutes(59) + seconds(59), "59 minutos"},
             Case{"2025-01-31T12:00:00.000Z", hours(1), "1 hora"},
             Case{"2025-01-31T12:00:00.000Z", hours(47), "47 horas"},
             Case{"2025-01-31T12:00:00.000Z", hours(24 * 3 + 5), "3 dias"},
             Case{"2025-01-31T12:00:00.000Z", -hours(1), std::nullopt}, // clock behind the file
             Case{"2025-01-31 12:00:00", hours(1), std::nullopt},
             Case{"2025-02-30T12:00:00.000Z", hours(99), std::nullopt},
             Case{"2025-01-31T25:00:00.000Z", hours(99), std::nullopt},
             Case{"", hours(1), std::nullopt},
         }) {
        const auto text = stale_list_text(Json{{"atualizadoEm", c.at}}, written + c.later);
        if (!c.ago) {
            EXPECT_FALSE(text) << c.at << " +" << c.later.count() << " s";
        } else {
            EXPECT_EQ(text,
                      "Esta lista é de " + *c.ago + " atrás; o agente não a atualizou desde então.")
                << c.at << " +" << c.later.count() << " s";
        }
    }
    EXPECT_FALSE(stale_list_text(Json{{"atualizadoEm", 5}}, written + hours(1)));
    EXPECT_FALSE(stale_list_text(Json::object(), written + hours(1)));
    EXPECT_FALSE(stale_list_text(std::nullopt, written + hours(1)));
}

TEST(Cartao, ListHeightCountsThreeCardsAtMost) {
    const float spacing = 8;
    EXPECT_EQ(list_height(std::vector<float>{}, spacing), 0);
    EXPECT_EQ(list_height(std::vector<float>{80}, spacing), 80);
    EXPECT_EQ(list_height(std::vector<float>{80, 100, 90}, spacing), 80 + 100 + 90 + 2 * 16);
    EXPECT_EQ(list_height(std::vector<float>{80, 100, 90, 500}, spacing), 80 + 100 + 90 + 2 * 16);
    EXPECT_FALSE(list_scroll_bar_always(3));
    EXPECT_TRUE(list_scroll_bar_always(4));
}

// The line that tells pools apart, and the linked pool's activity in local time.
TEST(CardLines, PortsSpanAndActivity) {
    auto entry = [](Json o) { return listed_chipeiras(state(Json::array({std::move(o)}))).at(0); };
    Json eight =
        linked("a", 1, "id", {"COM12", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11"});
    for (auto& p : eight["portas"]) {
        p["status"] = "Online";
    }
    eight["portas"][0]["status"] = "Sem chip";
    eight["portas"][1]["status"] = "Desconectado";
    struct Case {
        Json entry;
        const char* ports;
    };
    const Case cases[] = {
        {eight, "COM5–COM12 · 8 módulos"},
        {unlinked("b", {"COM11"}), "COM11 · 1 módulo"},
        {unlinked("c", {"/dev/ttyUSB0", "/dev/ttyUSB1"}), "/dev/ttyUSB0–/dev/ttyUSB1 · 2 módulos"},
        {unlinked("d", {"COM3", "/dev/ttyS0"}), "COM3–/dev/ttyS0 · 2 módulos"},
        {unlinked("e", {}), "0 módulos"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ports_line(entry(c.entry)), c.ports);
    }

    using namespace std::chrono;
    const auto now = sys_days(2025y / January / 31) + 18h; // 15:00 at UTC-3
    const auto brt = -180min;
    auto e = entry(eight);
    EXPECT_EQ(activity_line(e, now, brt), "6 de 8 online") << "no SMS yet";
    eight["ultimoSmsEm"] = "2025-01-31T14:05:09.120Z";
    EXPECT_EQ(activity_line(entry(eight), now, brt), "6 de 8 online · último SMS às 11:05");
    eight["ultimoSmsEm"] = "2025-01-31T02:59:00.000Z"; // the day before, locally
    EXPECT_EQ(activity_line(entry(eight), now, brt),
              "6 de 8 online · último SMS em 30/01 às 23:59");
    EXPECT_EQ(activity_line(entry(eight), now, 0min), "6 de 8 online · último SMS às 02:59");
    eight["ultimoSmsEm"] = "ontem";
    EXPECT_EQ(activity_line(entry(eight), now, brt), "6 de 8 online") << "unreadable: left out";
    EXPECT_EQ(activity_line(entry(unlinked("b", {"COM11"})), now, brt), std::nullopt);
}

} // namespace
} // namespace sms::assistente
