#include "assistente/paginas.hpp"

#include "assistente/chipeiras.hpp"
#include "assistente/componentes.hpp"
#include "assistente/tema.hpp"
#include "nuvem/mensagens.hpp"
#include "parse/texto.hpp"
#include "plataforma/hora_local.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace sms::assistente {

namespace {

using namespace std::chrono_literals;

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;

// Window-local y of the bottom of what was drawn last.
float content_bottom() {
    return ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
}

void notice_line(const AssistantState& s) {
    if (s.notice) {
        label(*s.notice, kBodySize, cor::grey);
    }
}

void spinner_row(Frame& f, float spinner_size, std::string_view text, float text_size_pt) {
    const float y = ImGui::GetCursorScreenPos().y;
    spinner(spinner_size);
    f.animate = true;
    ImGui::SameLine();
    const float h = text_size(text, text_size_pt).y;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y + (spinner_size - h) * 0.5f));
    label(text, text_size_pt);
}

void start_install(AssistantState& s, Frame& f) {
    begin_install(s, f.env.start_install());
}

// ---- Welcome and Installing ----

void welcome_page(AssistantState& s, Frame& f) {
    notice_line(s);
    page_header(f.icon);
    label("Este assistente instala o agente neste PC. Depois, cada chipeira é vinculada ao "
          "painel com o próprio código.",
          15);
    space(10);
    label("Você vai precisar de:", kBodySize, 0, FontStyle::Strong);
    bullet_item("As chipeiras ligadas neste PC pelo cabo USB");
    bullet_item("Internet");
    bullet_item("Um código de vinculação por chipeira, gerado no painel");
    space(20);
    if (assistant_button("Começar", true, ButtonKind::Primary, ButtonArrow::Forward)) {
        start_install(s, f);
    }
    if (s.notice) {
        ImGui::SameLine();
        if (assistant_button("Pasta", true, ButtonKind::Secondary, ButtonArrow::NoArrow)) {
            f.env.open_program_folder();
        }
    }
}

void installing_page(AssistantState& s, Frame& f) {
    notice_line(s);
    page_header(f.icon);
    auto outcome = s.install_job ? s.install_job->outcome() : std::nullopt;
    if (outcome && !outcome->ok) {
        status_title(false, "Não foi possível instalar", cor::red);
        label(nuvem::user_message_for(outcome->text), kBodySize, cor::red);
        space(12);
        if (assistant_button("Tentar de novo", true, ButtonKind::Primary, ButtonArrow::NoArrow)) {
            start_install(s, f);
        }
        return;
    }
    if (outcome) {
        take_install_outcome(s, f.now);
        f.frame_within(0ms);
        return;
    }
    spinner_row(f, 16, "Instalando o agente neste PC…", 15);
}

// ---- Installed: the chipeira cards ----

int keep_20_chars(ImGuiInputTextCallbackData* d) {
    std::string_view text(d->Buf, static_cast<std::size_t>(d->BufTextLen));
    auto keep = first_chars(text, kCodeFieldChars);
    if (keep.size() < text.size()) {
        d->DeleteChars(static_cast<int>(keep.size()), static_cast<int>(text.size() - keep.size()));
    }
    return 0;
}

void job_outcome_line(const JobOutcome& o) {
    if (o.ok) {
        label(o.text, 12, cor::green);
    } else {
        label(nuvem::user_message_for(o.text), 12, cor::red);
    }
}

// `refused`: the panel's answer to the code in the field, drawn under it.
void code_row(AssistantState& s, Frame& f, const std::string& key,
              const std::optional<std::string>& refused) {
    std::string& code = s.codes[key]; // empty the first time the card is drawn
    const float row_y = ImGui::GetCursorScreenPos().y;
    ImGui::PushFont(font(15, FontStyle::Mono));
    const float field_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, row_y + (kButtonHeight - field_h) * 0.5f));
    ImGui::SetNextItemWidth(150);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackEdit;
    if (s.select_code == key) {
        // A refused code: ready to be corrected, or typed over at once.
        ImGui::SetKeyboardFocusHere();
        flags |= ImGuiInputTextFlags_AutoSelectAll;
        s.select_code.reset();
    }
    ImGui::InputTextWithHint("##codigo", "XXXX-XXXX-XXXX", &code, flags, keep_20_chars);
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_y));
    if (assistant_button("Colar", true, ButtonKind::Secondary, ButtonArrow::NoArrow)) {
        if (const char* clip = ImGui::GetClipboardText()) {
            code = std::string(first_chars(parse::trim(clip), kCodeFieldChars));
        }
    }
    ImGui::SameLine();
    const bool ready = can_link(code);
    const bool link =
        assistant_button("Vincular", ready, ButtonKind::Primary, ButtonArrow::NoArrow);
    if (shows_code_hint(code)) {
        label("O código tem 12 letras e números (ex.: ABCD-EFGH-JKMN).", 11, cor::grey);
    }
    if (refused) {
        label(nuvem::user_message_for(*refused), 12, cor::red);
    }
    if (link && ready) {
        begin_link(s, key, f.env.start_link(key, normalize_code(code)));
    }
}

// The card's body; returns early while its job runs.
void card_body(AssistantState& s, Frame& f, const ChipeiraEntry& e, int n, float inner_right) {
    // Header: title (label as tooltip) and the badge at the right end.
    const std::string title = "Chipeira " + std::to_string(n);
    label(title, kBodySize, 0, FontStyle::Strong);
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(e.rotulo.c_str());
        ImGui::EndTooltip();
    }
    const float title_y = ImGui::GetItemRectMin().y;
    const float title_h = ImGui::GetItemRectSize().y;
    const float title_right = ImGui::GetItemRectMax().x;
    std::string badge;
    std::string full_error;
    ImU32 badge_color = cor::grey;
    switch (badge_for(e)) {
    case Badge::NotLinked:
        badge = "Não vinculada";
        break;
    case Badge::Linked:
        badge = "Vinculada";
        badge_color = cor::green;
        break;
    case Badge::Connecting:
        badge = "Conectando…";
        break;
    case Badge::CloudError:
        // As much as fits right of the title; the whole text on hover.
        full_error = cloud_error_text(e);
        badge = full_error;
        for (std::size_t n = 48; n > 4 && text_size(badge, 12).x > inner_right - title_right - 16;
             --n) {
            badge = shortened(full_error, n);
        }
        badge_color = cor::red;
        break;
    }
    const ImVec2 bs = text_size(badge, 12);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(inner_right - bs.x, title_y + (title_h - bs.y) * 0.5f));
    ImGui::PushTextWrapPos(0); // one line: the width was chosen above
    label(badge, 12, badge_color);
    ImGui::PopTextWrapPos();
    if (!full_error.empty() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(320);
        ImGui::TextUnformatted(full_error.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }

    // Which pool this is: its ports, and for a linked one how it is doing.
    label(ports_line(e), 12, cor::grey);
    const auto wall = f.env.wall_now();
    if (auto activity = activity_line(e, wall, os::utc_offset(wall))) {
        label(*activity, 12, cor::grey);
    }
    if (cable_unplugged(e)) {
        label("Cabo USB desligado", 11, cor::red);
    }
    space(4);

    std::optional<std::string> refused;
    if (auto job = s.jobs.find(e.chave); job != s.jobs.end()) {
        auto outcome = job->second->outcome();
        if (!outcome) {
            spinner_row(f, 14, e.vinculada ? "Desvinculando…" : "Vinculando…", kBodySize);
            return;
        }
        if (!e.vinculada && !outcome->ok) {
            refused = outcome->text; // under the code it refused
        } else {
            job_outcome_line(*outcome);
        }
    }

    if (e.vinculada) {
        const bool armed = is_confirm_armed(s, e.chave, f.now);
        if (assistant_button(armed ? "Clique de novo para confirmar" : "Desvincular esta chipeira",
                             true, ButtonKind::Danger, ButtonArrow::NoArrow, "desvincular") &&
            confirm_click(s, e.chave, f.now)) {
            begin_unlink(s, e.chave, e.chipeira_id, f.env.start_unlink(e.chave));
        }
        return;
    }
    code_row(s, f, e.chave, refused);
}

// Outlined box, 10 points inside; returns its height.
float card(AssistantState& s, Frame& f, const ChipeiraEntry& e, int n, float width) {
    constexpr float kMargin = 10;
    // By key, not place: a field being typed in stays with its chipeira when the list re-sorts.
    ImGui::PushID(e.chave.c_str());
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float inner_right = p0.x + width - kMargin;
    ImGui::SetCursorScreenPos(ImVec2(p0.x + kMargin, p0.y + kMargin));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(inner_right - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    card_body(s, f, e, n, inner_right);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 p1(p0.x + width, ImGui::GetItemRectMax().y + kMargin);
    ImGui::GetWindowDrawList()->AddRect(p0, p1, ImGui::GetColorU32(ImGuiCol_Border), 8);
    ImGui::SetCursorScreenPos(p0);
    ImGui::Dummy(ImVec2(width, p1.y - p0.y));
    ImGui::PopID();
    return p1.y - p0.y;
}

// Returns the page's content height.
float installed_page(AssistantState& s, Frame& f) {
    const float top = ImGui::GetCursorPosY();
    notice_line(s);
    page_header(f.icon);
    const std::string service = f.env.service_state();
    const bool running = service == "rodando";
    if (running) {
        status_title(true, "Agente instalado e rodando", cor::green);
    } else {
        status_title(false, "Serviço " + service, cor::red);
        // A running removal stops the service on purpose: installing again would fight it.
        if (offers_install(s) && assistant_button("Instalar o agente", true, ButtonKind::Primary,
                                                  ButtonArrow::NoArrow)) {
            start_install(s, f);
        }
    }
    label("Para vincular: no painel, clique em \"Vincular chipeira\", copie o código e cole na "
          "chipeira abaixo.",
          kBodySize, cor::grey);

    refresh_state(s, f.now, f.env.read_state);
    take_card_outcomes(s);
    const auto list = listed_chipeiras(with_local_unlinks(s, s.state_cache));
    if (list.empty()) {
        space(8);
        label(running ? "Procurando chipeiras… ligue o cabo USB."
                      : "As chipeiras aparecem aqui com o agente rodando.");
        s.list_height.reset();
        return content_bottom() - top;
    }

    if (auto stale = stale_list_text(s.state_cache, f.env.wall_now())) {
        label(*stale, 12, cor::red);
    }
    space(6);
    s.card_heights.resize(list.size(), 0.0f);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float wanted = list_height(s.card_heights, spacing);
    const float list_top = ImGui::GetCursorPosY();
    s.list_height = list_top - top + wanted;
    const float area = std::max(60.0f, std::min(wanted, ImGui::GetContentRegionAvail().y));

    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, cor::green);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, cor::green);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, cor::green);
    const ImGuiWindowFlags flags =
        list_scroll_bar_always(list.size()) ? ImGuiWindowFlags_AlwaysVerticalScrollbar : 0;
    if (ImGui::BeginChild("##chipeiras", ImVec2(0, area), false, flags | ImGuiWindowFlags_NoNav)) {
        const float width = ImGui::GetContentRegionAvail().x;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) {
                space(8);
            }
            s.card_heights[i] = card(s, f, list[i], static_cast<int>(i) + 1, width);
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor(3);
    return *s.list_height;
}

// ---- Bottom panels ----

void removal_section(AssistantState& s, Frame& f) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 8));
    if (assistant_button("Abrir o painel", true, ButtonKind::Secondary, ButtonArrow::NoArrow)) {
        f.env.open_in_browser(f.env.panel_url);
    }
    ImGui::SameLine();
    if (take_removal_outcome(s)) {
        f.frame_within(0ms);
    } else if (s.removal_job) {
        // Spinner and text in the room left of "Pasta", the text wrapped there.
        const float pasta = button_width("Pasta", ButtonKind::Secondary, ButtonArrow::NoArrow);
        const float y = ImGui::GetCursorScreenPos().y;
        ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x - pasta - 12);
        ImGui::BeginGroup();
        spinner_row(f, 16, "Removendo o agente e as chipeiras dele do painel…", kBodySize);
        ImGui::EndGroup();
        ImGui::PopTextWrapPos();
        f.frame_within(200ms);
        ImGui::SameLine();
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
    } else {
        const bool armed = is_confirm_armed(s, kRemovalKey, f.now);
        if (assistant_button(armed ? "Clique de novo para confirmar" : "Remover o agente deste PC",
                             true, ButtonKind::Danger, ButtonArrow::NoArrow, "remover") &&
            confirm_click(s, kRemovalKey, f.now)) {
            s.removal_job = f.env.start_removal();
        }
        ImGui::SameLine();
    }
    if (assistant_button("Pasta", true, ButtonKind::Secondary, ButtonArrow::NoArrow)) {
        f.env.open_program_folder();
    }
    ImGui::PopStyleVar();
}

void footer(AssistantState& s, Frame& f) {
    constexpr float kSize = 12;
    const std::string_view by = "By ";
    const std::string& name = f.env.maker_name;
    const float by_w = text_size(by, kSize).x;
    const ImVec2 name_size = text_size(name, kSize);
    const float total = by_w + name_size.x;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = std::round(p.x + (ImGui::GetContentRegionAvail().x - total) * 0.5f);
    ImGui::SetCursorScreenPos(ImVec2(x, p.y));
    ImGui::Dummy(ImVec2(by_w, name_size.y));
    ImGui::SameLine(0, 0);
    const bool clicked =
        ImGui::InvisibleButton("##fabricante", ImVec2(std::max(1.0f, name_size.x), name_size.y));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(font(kSize), kSize, ImVec2(x, p.y), cor::white, by.data(), by.data() + by.size());
    dl->AddText(font(kSize), kSize, ImVec2(x + by_w, p.y), hovered ? cor::green : cor::white,
                name.c_str());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (clicked) {
        f.env.open_in_browser(f.env.maker_url);
    }
    if (hovered != s.footer_link_hovered) {
        s.footer_link_hovered = hovered;
        f.frame_within(0ms);
    }
}

// A panel along the bottom edge (above `bottom`), as high as its content; returns its height.
template <class Draw> float bottom_panel(const char* id, float bottom, ImVec2 margin, Draw&& draw) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, bottom), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::SetNextWindowSizeConstraints(ImVec2(display.x, 0), ImVec2(display.x, FLT_MAX));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::Begin(id, nullptr,
                 kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground);
    draw();
    const float h = ImGui::GetWindowHeight();
    ImGui::End();
    ImGui::PopStyleVar();
    return h;
}

} // namespace

float draw_frame(AssistantState& s, Frame& f) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);

    // 1. Footer; 2. removal section above it (Installed only).
    const float footer_h =
        bottom_panel("##rodape", display.y, ImVec2(24, 12), [&] { footer(s, f); });
    float removal_h = 0;
    if (s.phase == Phase::Installed) {
        removal_h = bottom_panel("##remocao", display.y - footer_h, ImVec2(24, 14),
                                 [&] { removal_section(s, f); });
    }

    // 3. The page of the phase.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(display.x, std::max(0.0f, display.y - footer_h - removal_h)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
    ImGui::Begin("##central", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar();
    float page_h = 0;
    const Phase phase = s.phase;
    if (phase == Phase::Installed) {
        page_h = installed_page(s, f);
    } else {
        // Welcome and Installing scroll inside the panel when the window is too low.
        ImGui::BeginChild("##pagina", ImVec2(0, 0), false, ImGuiWindowFlags_NoNav);
        const float top = ImGui::GetCursorPosY();
        if (phase == Phase::Welcome) {
            welcome_page(s, f);
        } else {
            installing_page(s, f);
        }
        page_h = content_bottom() - top;
        ImGui::EndChild();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);

    if (s.phase != phase) {
        f.frame_within(0ms); // the new page is drawn at once
    }
    // 5. The Installed page follows the service.
    if (s.phase == Phase::Installed) {
        f.frame_within(std::chrono::seconds(2));
    }
    return footer_h + removal_h + page_h;
}

} // namespace sms::assistente
