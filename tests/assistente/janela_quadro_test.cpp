// Whole frames of the assistant drawn without a screen (the toolkit with a CPU-only font atlas):
// clicks go to the buttons the frame reported, and the state and the jobs started are checked.
#include "assistente/chipeiras.hpp"
#include "assistente/componentes.hpp"
#include "assistente/estado.hpp"
#include "assistente/paginas.hpp"
#include "assistente/tema.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace sms::assistente {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Button {
    std::string text;
    ImVec2 min, max;
    bool enabled;
};

Json chipeira(std::string chave, bool vinculada, std::string porta, Json extra = Json::object()) {
    Json e = {{"chave", chave},
              {"vinculada", vinculada},
              {"portas", Json::array({{{"porta", porta}}})},
              {"rotulo", porta + " a " + porta}};
    if (vinculada) {
        e["chipeiraId"] = "id-" + chave;
        e["vinculadaEm"] = 1735689600000;
    }
    e.update(extra);
    return e;
}

class Quadro : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(480, 700);
        io.DeltaTime = 1.0f / 60;
        io.SetClipboardTextFn = [](void*, const char* text) { clipboard() = text; };
        io.GetClipboardTextFn = [](void*) -> const char* {
            return clipboard().empty() ? nullptr : clipboard().c_str();
        };
        apply_theme(ImGui::GetStyle());
        build_fonts(1);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        set_button_probe([this](std::string_view text, ImVec2 a, ImVec2 b, bool enabled) {
            buttons.push_back({std::string(text), a, b, enabled});
        });
        set_label_probe([this](std::string_view text, ImVec2 at, float size, ImU32 color) {
            labels.push_back({std::string(text), at, size, color});
        });
        clipboard().clear();

        env.service_state = [this] { return service; };
        env.read_state = [this] {
            ++state_reads;
            return state_file;
        };
        env.now = [this] { return now; };
        env.start_install = [this] {
            ++installs;
            return std::make_shared<JobSlot>();
        };
        env.start_link = [this](std::string chave, std::string code) {
            links.emplace_back(chave, code);
            return std::make_shared<JobSlot>();
        };
        env.start_unlink = [this](std::string chave) {
            unlinks.push_back(chave);
            return std::make_shared<JobSlot>();
        };
        env.start_removal = [this] {
            ++removals;
            return std::make_shared<JobSlot>();
        };
        env.open_in_browser = [this](const std::string& a) { opened.push_back(a); };
        env.open_program_folder = [this] { opened.push_back("pasta"); };
        env.panel_url = "https://painel.exemplo.example";
        env.maker_name = "Fabricante";
        env.maker_url = "https://fabricante.example";
    }

    void TearDown() override {
        set_button_probe(nullptr);
        set_label_probe(nullptr);
        ImGui::DestroyContext();
    }

    static std::string& clipboard() {
        static std::string text;
        return text;
    }

    // One frame; the buttons it drew replace the last frame's.
    float frame() {
        buttons.clear();
        labels.clear();
        ImGui::NewFrame();
        Frame f{.env = env, .now = now};
        const float h = draw_frame(s, f);
        ImGui::Render();
        last = f.next_frame;
        animating = f.animate;
        return h;
    }

    // A few frames, as the window draws after every event.
    float settle() {
        float h = 0;
        for (int i = 0; i < 4; ++i) {
            h = frame();
        }
        return h;
    }

    std::vector<Button> named(const std::string& text) const {
        std::vector<Button> out;
        for (const auto& b : buttons) {
            if (b.text == text) {
                out.push_back(b);
            }
        }
        return out;
    }

    void click_at(ImVec2 p) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        frame(); // hover
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        settle();
    }

    void click(const Button& b) {
        click_at(ImVec2((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2));
    }

    // The n-th (from 0, top to bottom) button with that caption in the last frame.
    Button find(const std::string& text, std::size_t n = 0) {
        auto list = named(text);
        std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.min.y < b.min.y; });
        EXPECT_GT(list.size(), n) << "no button \"" << text << "\" #" << n;
        return list.size() > n ? list[n] : Button{};
    }

    void installed_with(Json chipeiras) {
        service = "rodando";
        state_file = Json{{"chipeiras", std::move(chipeiras)}};
        s = initial_state(service, state_file, now);
        settle();
    }

    Environment env;
    AssistantState s;
    std::vector<Button> buttons;
    struct Label {
        std::string text;
        ImVec2 at;
        float size;
        ImU32 color;
    };
    std::vector<Label> labels;
    const Label* drawn(const std::string& text) const {
        for (const auto& l : labels) {
            if (l.text == text) {
                return &l;
            }
        }
        return nullptr;
    }
    ImVec2 drawn_at(const std::string& text) const {
        const Label* l = drawn(text);
        return l ? l->at : ImVec2(0, 0);
    }
    std::optional<std::chrono::milliseconds> last;
    bool animating = false;
    std::string service = "não instalado";
    std::optional<Json> state_file;
    int state_reads = 0;
    Instant now = Instant{} + 100s;
    int installs = 0, removals = 0;
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> unlinks, opened;
};

TEST_F(Quadro, WelcomeStartsTheInstallAndFailureOffersARetry) {
    s = initial_state(service, std::nullopt, now);
    settle();
    EXPECT_TRUE(named("Pasta").empty()) << "only with a notice";
    EXPECT_FALSE(last) << "the Welcome page waits for events";
    click(find("Começar"));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(s.phase, Phase::Installing);
    EXPECT_TRUE(animating) << "the spinner keeps frames coming";

    s.install_job->finish(JobOutcome::failure("rode o terminal como administrador"));
    settle();
    EXPECT_EQ(s.phase, Phase::Installing);
    click(find("Tentar de novo"));
    EXPECT_EQ(installs, 2);

    s.install_job->finish(JobOutcome::success("Agente instalado."));
    service = "rodando";
    state_reads = 0;
    settle();
    EXPECT_EQ(s.phase, Phase::Installed);
    EXPECT_GE(state_reads, 1) << "the new page reads the state file at once";
    EXPECT_EQ(last, 2000ms) << "the Installed page follows the service";
}

TEST_F(Quadro, LinkedChipeiraFirstAndCodeRules) {
    installed_with(Json::array({chipeira("u1", false, "COM5"), chipeira("u2", false, "COM9"),
                                chipeira("l1", true, "COM7", {{"nuvem", "ok"}})}));
    // Card 1 is the linked one: its unlink button is above both code rows.
    auto unlink = find("Desvincular esta chipeira");
    auto vincular = named("Vincular");
    ASSERT_EQ(vincular.size(), 2u);
    for (const auto& v : vincular) {
        EXPECT_GT(v.min.y, unlink.max.y);
        EXPECT_FALSE(v.enabled) << "empty field";
    }

    s.codes["u1"] = "abcd-efgh-jkm";
    settle();
    EXPECT_FALSE(find("Vincular").enabled);
    s.codes["u1"] = "abcd-efgh-jkmn";
    settle();
    ASSERT_TRUE(find("Vincular").enabled);
    EXPECT_FALSE(find("Vincular", 1).enabled);
    click(find("Vincular"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], (std::pair<std::string, std::string>{"u1", "ABCDEFGHJKMN"}));
    EXPECT_EQ(s.codes["u1"], "abcd-efgh-jkmn") << "the code waits for the panel's answer";
    EXPECT_TRUE(s.jobs.contains("u1"));
    EXPECT_EQ(named("Vincular").size(), 1u) << "the running card shows only its progress";
    EXPECT_TRUE(animating);

    // Refused: the code stays, focused and selected, so one wrong letter is one key away.
    s.jobs["u1"]->finish(JobOutcome::failure("código expirado (vale 15 minutos). Gere um novo "
                                             "no painel."));
    settle();
    EXPECT_EQ(named("Vincular").size(), 2u) << "the code row returns";
    EXPECT_EQ(s.codes["u1"], "abcd-efgh-jkmn");
    const ImGuiContext& g = *GImGui;
    ASSERT_NE(g.ActiveId, 0u) << "the field is focused";
    ASSERT_EQ(g.InputTextState.ID, g.ActiveId);
    EXPECT_EQ(g.InputTextState.GetSelectionStart(), 0);
    EXPECT_EQ(g.InputTextState.GetSelectionEnd(), g.InputTextState.CurLenW) << "all selected";
    EXPECT_TRUE(find("Vincular").enabled);
    // The error sits under the field, not above the row.
    EXPECT_TRUE(drawn("O código expirou (vale 15 minutos). Gere um novo no painel."));
    EXPECT_GT(drawn_at("O código expirou (vale 15 minutos). Gere um novo no painel.").y,
              find("Vincular").max.y);

    // Accepted: the field is emptied.
    click(find("Vincular"));
    ASSERT_EQ(links.size(), 2u);
    s.jobs["u1"]->finish(JobOutcome::success("Vinculada e conectada ao painel."));
    settle();
    EXPECT_FALSE(s.codes.contains("u1") && !s.codes["u1"].empty()) << "the field is emptied";
}

// An unlink that worked shows at once: badge, code row, no unlink button, although the state
// file still says linked until the service's next cycle. The file saying so (or showing a new
// link) ends that.
TEST_F(Quadro, UnlinkedCardChangesAtOnceAndFollowsTheFileAfterwards) {
    installed_with(Json::array({chipeira("l1", true, "COM7", {{"nuvem", "ok"}})}));
    click(find("Desvincular esta chipeira"));
    click(find("Clique de novo para confirmar"));
    ASSERT_EQ(unlinks, std::vector<std::string>{"l1"});
    s.jobs["l1"]->finish(JobOutcome::success("Chipeira desvinculada e removida do painel."));
    frame();
    EXPECT_TRUE(named("Desvincular esta chipeira").empty());
    EXPECT_TRUE(drawn("Não vinculada"));
    EXPECT_FALSE(drawn("Vinculada"));
    EXPECT_TRUE(drawn("Chipeira desvinculada e removida do painel."));
    EXPECT_EQ(named("Vincular").size(), 1u) << "the code row, right away";

    now += 3s; // the file is read again: still the old state, still shown unlinked
    settle();
    EXPECT_TRUE(named("Desvincular esta chipeira").empty());

    // Linked again elsewhere (a new chipeiraId): the file is the truth again.
    state_file = Json{
        {"chipeiras",
         Json::array({chipeira("l1", true, "COM7", {{"nuvem", "ok"}, {"chipeiraId", "novo"}})})}};
    now += 3s;
    settle();
    EXPECT_EQ(named("Desvincular esta chipeira").size(), 1u);
    EXPECT_TRUE(s.unlinked_here.empty());
}

// A failed unlink changes nothing.
TEST_F(Quadro, FailedUnlinkKeepsTheCardLinked) {
    installed_with(Json::array({chipeira("l1", true, "COM7", {{"nuvem", "ok"}})}));
    click(find("Desvincular esta chipeira"));
    click(find("Clique de novo para confirmar"));
    s.jobs["l1"]->finish(JobOutcome::failure("esta chipeira não está vinculada"));
    settle();
    EXPECT_EQ(named("Desvincular esta chipeira").size(), 1u);
    EXPECT_TRUE(s.unlinked_here.empty());
}

// Under each name, the ports the pool spans and, when linked, its slots online and last SMS,
// in the grey and size of the page's other secondary lines.
TEST_F(Quadro, CardsSayWhichPoolTheyAre) {
    Json linked = chipeira("l1", true, "COM5", {{"nuvem", "ok"}});
    linked["portas"] = Json::array();
    for (int n = 5; n <= 12; ++n) {
        linked["portas"].push_back(
            {{"porta", "COM" + std::to_string(n)}, {"status", n < 11 ? "Online" : "Offline"}});
    }
    linked["ultimoSmsEm"] = "2025-01-31T14:05:09.120Z";
    installed_with(Json::array({chipeira("u1", false, "COM11"), linked}));
    const auto* ports = drawn("COM5–COM12 · 8 módulos");
    ASSERT_TRUE(ports);
    EXPECT_EQ(ports->size, 12);
    EXPECT_EQ(ports->color, cor::grey);
    const auto* single = drawn("COM11 · 1 módulo");
    ASSERT_TRUE(single);
    EXPECT_GT(single->at.y, ports->at.y) << "the unlinked card comes second";
    const Label* activity = nullptr;
    for (const auto& l : labels) {
        if (l.text.starts_with("6 de 8 online · último SMS ")) {
            activity = &l;
        }
    }
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->size, 12);
    EXPECT_EQ(activity->color, cor::grey);
    EXPECT_GT(activity->at.y, ports->at.y);
    EXPECT_LT(activity->at.y, single->at.y);
    for (const auto& l : labels) {
        EXPECT_FALSE(l.text.starts_with("0 de 1 online")) << "no activity line when not linked";
    }
}

TEST_F(Quadro, PasteTrimsAndTypingStopsAtTwentyCharacters) {
    installed_with(Json::array({chipeira("u1", false, "COM5")}));
    clipboard() = "  abcd-efgh-jkmn \n";
    click(find("Colar"));
    EXPECT_EQ(s.codes["u1"], "abcd-efgh-jkmn");
    EXPECT_TRUE(find("Vincular").enabled);

    clipboard().clear();
    click(find("Colar"));
    EXPECT_EQ(s.codes["u1"], "abcd-efgh-jkmn") << "no text in the clipboard: nothing changes";

    // Type into the field (150 points wide, just left of "Colar").
    s.codes["u1"] = "";
    auto colar = find("Colar");
    click_at(ImVec2(colar.min.x - 8 - 75, (colar.min.y + colar.max.y) / 2));
    for (char c : std::string("ABCD-EFGH-JKMN-PQRS-TUVW")) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        frame();
    }
    settle();
    EXPECT_EQ(s.codes["u1"], "ABCD-EFGH-JKMN-PQRS-");
}

TEST_F(Quadro, TypedCodeStaysWithItsChipeiraWhenTheListResorts) {
    installed_with(Json::array({chipeira("u1", false, "COM5"), chipeira("u2", false, "COM9")}));
    auto colar = find("Colar", 1); // u2's card, below u1's
    click_at(ImVec2(colar.min.x - 8 - 75, (colar.min.y + colar.max.y) / 2));
    auto type = [&](const std::string& text) {
        for (char c : text) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
            frame();
        }
    };
    type("ABCD");
    ASSERT_EQ(s.codes["u2"], "ABCD");

    // The agent renumbers u1's port: u2 now comes first, the field still has the focus.
    state_file =
        Json{{"chipeiras",
              Json::array({chipeira("u1", false, "COM12"), chipeira("u2", false, "COM9")})}};
    now += 3s;
    frame();
    ASSERT_LT(find("Colar", 0).min.y, colar.min.y) << "u2's card moved up";
    type("EFGHJKMN");
    settle();
    EXPECT_EQ(s.codes["u2"], "ABCDEFGHJKMN");
    EXPECT_EQ(s.codes["u1"], "") << "nothing typed lands on the other card";
    click(find("Vincular", 0));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].first, "u2");
}

TEST_F(Quadro, NoInstallOfferWhileARemovalRuns) {
    installed_with(Json::array({chipeira("a", false, "COM1")}));
    service = "parado";
    settle();
    ASSERT_EQ(named("Instalar o agente").size(), 1u);
    click(find("Remover o agente deste PC"));
    click(find("Clique de novo para confirmar"));
    ASSERT_EQ(removals, 1);
    service = "não instalado"; // the removal deletes the service
    settle();
    EXPECT_TRUE(named("Instalar o agente").empty());
    EXPECT_EQ(installs, 0);
    s.removal_job->finish(JobOutcome::success("Agente removido."));
    settle();
    EXPECT_EQ(s.phase, Phase::Welcome);
    EXPECT_EQ(named("Começar").size(), 1u) << "installing again is offered once it is over";
}

TEST_F(Quadro, UnlinkAndRemovalShareOneConfirmation) {
    installed_with(Json::array({chipeira("l1", true, "COM7", {{"nuvem", "ok"}})}));
    click(find("Desvincular esta chipeira"));
    EXPECT_TRUE(unlinks.empty());
    ASSERT_EQ(named("Clique de novo para confirmar").size(), 1u);

    // Arming the removal disarms the card.
    click(find("Remover o agente deste PC"));
    EXPECT_EQ(removals, 0);
    EXPECT_EQ(named("Desvincular esta chipeira").size(), 1u);
    click(find("Desvincular esta chipeira"));
    EXPECT_TRUE(unlinks.empty()) << "re-armed, not confirmed";

    now += 4s; // too late: the caption goes back and the next click only re-arms
    settle();
    EXPECT_EQ(named("Clique de novo para confirmar").size(), 0u);
    click(find("Desvincular esta chipeira"));
    EXPECT_TRUE(unlinks.empty());
    now += 3s;
    click(find("Clique de novo para confirmar"));
    EXPECT_EQ(unlinks, std::vector<std::string>{"l1"});
}

TEST_F(Quadro, RemovalRunsThenTheWelcomePageShowsTheNotice) {
    installed_with(Json::array({chipeira("l1", true, "COM7", {{"nuvem", "ok"}})}));
    s.jobs["l1"] = std::make_shared<JobSlot>();
    click(find("Remover o agente deste PC"));
    click(find("Clique de novo para confirmar"));
    ASSERT_EQ(removals, 1);
    EXPECT_EQ(last, 200ms) << "a frame every 200 ms while it runs";

    s.removal_job->finish(JobOutcome::failure("rode o terminal como administrador"));
    settle();
    EXPECT_EQ(s.phase, Phase::Welcome);
    EXPECT_EQ(s.notice, "Erro ao remover: rode o terminal como administrador");
    EXPECT_TRUE(s.jobs.empty());
    click(find("Pasta"));
    EXPECT_EQ(opened, std::vector<std::string>{"pasta"});
}

TEST_F(Quadro, ListHeightCountsThreeCardsAtMost) {
    auto cards = [](int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) {
            list.push_back(chipeira(std::string(1, static_cast<char>('a' + i)), false,
                                    "COM" + std::to_string(i + 1)));
        }
        return list;
    };
    installed_with(cards(4));
    ASSERT_EQ(s.card_heights.size(), 4u);
    for (float h : s.card_heights) {
        EXPECT_GT(h, 40);
    }
    const float four = frame();
    installed_with(cards(3));
    EXPECT_FLOAT_EQ(frame(), four) << "a fourth card scrolls, it does not grow the window";
    const float third = s.card_heights[2];
    installed_with(cards(2));
    EXPECT_FLOAT_EQ(frame(), four - third - 16) << "one card and its 8 + 8 points less";
}

TEST_F(Quadro, PanelAndMakerLinks) {
    installed_with(Json::array({chipeira("a", false, "COM1")}));
    click(find("Abrir o painel"));
    EXPECT_EQ(opened.back(), "https://painel.exemplo.example");
    click(find("Pasta"));
    EXPECT_EQ(opened.back(), "pasta");

    // The footer line "By Fabricante", centred, 12 points above the bottom.
    ImGuiIO& io = ImGui::GetIO();
    const float by = text_size("By ", 12).x;
    const float all = text_size("By Fabricante", 12).x;
    const float left = std::round(240 - all / 2), y = 700 - 12 - 6;
    io.MousePos = ImVec2(left + by / 2, y); // over "By "
    frame();
    EXPECT_FALSE(s.footer_link_hovered);
    io.MousePos = ImVec2(left + by + 5, y); // over the name
    frame();
    EXPECT_TRUE(s.footer_link_hovered);
    EXPECT_EQ(last, 0ms) << "the colour follows the pointer at once";
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    EXPECT_EQ(opened.back(), "https://fabricante.example");
}

TEST_F(Quadro, EmptyListTextFollowsTheService) {
    struct Case {
        std::string service;
        std::optional<Json> file;
    };
    for (const auto& c : {Case{"rodando", std::nullopt}, Case{"parado", Json{{"x", 1}}}}) {
        service = c.service;
        state_file = c.file;
        s = initial_state(service, state_file, now);
        settle();
        EXPECT_FALSE(s.list_height);
        EXPECT_EQ(named("Instalar o agente").size(), c.service == "rodando" ? 0u : 1u);
    }
    click(find("Instalar o agente"));
    EXPECT_EQ(s.phase, Phase::Installing);
    EXPECT_EQ(installs, 1);
}

} // namespace
} // namespace sms::assistente
