#include "assistente/componentes.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace sms::assistente {

namespace {

const char* end_of(std::string_view s) {
    return s.data() + s.size();
}

ImVec2 add(ImVec2 a, ImVec2 b) {
    return ImVec2(a.x + b.x, a.y + b.y);
}

ButtonProbe& probe() {
    static ButtonProbe p;
    return p;
}

} // namespace

void set_button_probe(ButtonProbe p) {
    probe() = std::move(p);
}

void space(float height) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height);
}

ImVec2 text_size(std::string_view text, float size, FontStyle style) {
    return font(size, style)->CalcTextSizeA(size, FLT_MAX, 0, text.data(), end_of(text));
}

namespace {
LabelProbe& label_probe() {
    static LabelProbe p;
    return p;
}
} // namespace

void set_label_probe(LabelProbe p) {
    label_probe() = std::move(p);
}

void label(std::string_view text, float size, ImU32 color, FontStyle style) {
    if (label_probe()) {
        label_probe()(text, ImGui::GetCursorScreenPos(), size, color);
    }
    ImGui::PushFont(font(size, style));
    if (color != 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, color);
    }
    // A wrap position set by the caller (a card's inner edge) holds; else the region's edge.
    const bool own_wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos < 0;
    if (own_wrap) {
        ImGui::PushTextWrapPos(0.0f);
    }
    ImGui::TextUnformatted(text.data(), end_of(text));
    if (own_wrap) {
        ImGui::PopTextWrapPos();
    }
    if (color != 0) {
        ImGui::PopStyleColor();
    }
    ImGui::PopFont();
}

float button_width(std::string_view text, ButtonKind kind, ButtonArrow arrow) {
    const float size = kind == ButtonKind::Primary ? 15 : 14;
    float w = text_size(text, size).x + (arrow == ButtonArrow::NoArrow ? 0 : 18) + 32;
    return kind == ButtonKind::Primary ? std::max(w, 150.0f) : w;
}

bool assistant_button(std::string_view text, bool enabled, ButtonKind kind, ButtonArrow arrow,
                      std::string_view id) {
    const float size = kind == ButtonKind::Primary ? 15 : 14;
    const ImVec2 box(button_width(text, kind, arrow), kButtonHeight);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    bool clicked = false, hover = false;
    if (enabled) {
        const std::string key = "##" + std::string(id.empty() ? text : id);
        clicked = ImGui::InvisibleButton(key.c_str(), box);
        hover = ImGui::IsItemHovered();
        if (hover) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
    } else {
        ImGui::Dummy(box);
    }
    if (probe()) {
        probe()(text, p, add(p, box), enabled);
    }

    ImU32 fill = 0, border = 0, ink = 0;
    switch (kind) {
    case ButtonKind::Primary:
        fill = !enabled ? cor::dark_green : hover ? cor::light_green : cor::green;
        ink = cor::ink;
        break;
    case ButtonKind::Secondary:
        fill = hover ? rgb(0x282D33) : rgb(0x1E2227);
        border = hover ? rgb(0x505862) : rgb(0x343A42);
        ink = cor::light_grey;
        break;
    case ButtonKind::Danger:
        fill = hover ? rgb(0x401418) : rgb(0x281012);
        border = hover ? cor::red : rgb(0x78282C);
        ink = cor::red;
        break;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q = add(p, box);
    dl->AddRectFilled(p, q, fill, 7);
    if (border != 0) {
        dl->AddRect(p, q, border, 7, 0, 1);
    }

    // Arrow and text centred together.
    ImFont* f = font(size);
    const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, 0, text.data(), end_of(text));
    const float arrow_space = arrow == ButtonArrow::NoArrow ? 0 : 18;
    float x = std::round(p.x + (box.x - ts.x - arrow_space) * 0.5f);
    const float cy = p.y + box.y * 0.5f;
    const float ty = std::round(p.y + (box.y - ts.y) * 0.5f);
    if (arrow == ButtonArrow::Back) {
        dl->AddLine(ImVec2(x, cy), ImVec2(x + 12, cy), ink, 2);
        dl->AddLine(ImVec2(x, cy), ImVec2(x + 5, cy - 5), ink, 2);
        dl->AddLine(ImVec2(x, cy), ImVec2(x + 5, cy + 5), ink, 2);
        x += 18;
    }
    dl->AddText(f, size, ImVec2(x, ty), ink, text.data(), end_of(text));
    if (arrow == ButtonArrow::Forward) {
        const float tip = x + ts.x + 18;
        dl->AddLine(ImVec2(x + ts.x + 6, cy), ImVec2(tip, cy), ink, 2);
        dl->AddLine(ImVec2(tip, cy), ImVec2(tip - 5, cy - 5), ink, 2);
        dl->AddLine(ImVec2(tip, cy), ImVec2(tip - 5, cy + 5), ink, 2);
    }
    return clicked;
}

void status_title(bool success, std::string_view text, ImU32 color) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(22, 22));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c(p.x + 11, p.y + 11);
    dl->AddCircleFilled(c, 10, success ? cor::green : cor::red, 32);
    const float w = 2.75f;
    if (success) {
        dl->AddLine(ImVec2(c.x - 4.5f, c.y), ImVec2(c.x - 1, c.y + 3.8f), cor::ink, w);
        dl->AddLine(ImVec2(c.x - 1, c.y + 3.8f), ImVec2(c.x + 5, c.y - 3.5f), cor::ink, w);
    } else {
        dl->AddLine(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), cor::ink, w);
        dl->AddLine(ImVec2(c.x - 4, c.y + 4), ImVec2(c.x + 4, c.y - 4), cor::ink, w);
    }
    ImGui::SameLine();
    const float text_h = text_size(text, 20).y;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, p.y + (22 - text_h) * 0.5f));
    label(text, 20, color);
}

void bullet_item(std::string_view text) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(14, 18));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 7, p.y + 9), 3, cor::green, 16);
    ImGui::SameLine();
    const float text_h = text_size(text, kBodySize).y;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, p.y + (18 - text_h) * 0.5f));
    label(text);
}

void page_header(ImTextureID icon) {
    space(6);
    const ImVec2 row = ImGui::GetCursorScreenPos();
    if (icon) {
        ImGui::Image(icon, ImVec2(38, 38));
    } else {
        ImGui::Dummy(ImVec2(38, 38));
    }
    ImGui::SameLine();

    // Wordmark: "SMS Olvan" at 26, "AGENTE" at 10 with letter spacing under "Olvan".
    constexpr float kGap = 6.76f, kLetterSpacing = 2.6f;
    const char* agente = "AGENTE";
    ImFont* big = font(26);
    ImFont* small = font(10);
    const ImVec2 sms = big->CalcTextSizeA(26, FLT_MAX, 0, "SMS");
    const ImVec2 olvan = big->CalcTextSizeA(26, FLT_MAX, 0, "Olvan");
    float agente_w = 0;
    float agente_h = 0;
    for (const char* c = agente; *c; ++c) {
        const ImVec2 g = small->CalcTextSizeA(10, FLT_MAX, 0, c, c + 1);
        agente_w += g.x + (c[1] ? kLetterSpacing : 0);
        agente_h = std::max(agente_h, g.y);
    }
    const float w = sms.x + kGap + std::max(olvan.x, agente_w);
    const float h = olvan.y + agente_h - 3;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, std::max(h, 38.0f)));
    const float top = std::round(row.y + (38 - h) * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(big, 26, ImVec2(p.x, top), cor::green, "SMS");
    const float olvan_x = p.x + sms.x + kGap;
    dl->AddText(big, 26, ImVec2(olvan_x, top), cor::green, "Olvan");
    float x = olvan_x + olvan.x - 1 - agente_w;
    for (const char* c = agente; *c; ++c) {
        dl->AddText(small, 10, ImVec2(x, top + olvan.y - 3), cor::green, c, c + 1);
        x += small->CalcTextSizeA(10, FLT_MAX, 0, c, c + 1).x + kLetterSpacing;
    }
    space(10);
    // A line as wide as the page (the toolkit's own separator runs into the margins).
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float right = a.x + ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, a.y), ImVec2(right, a.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1);
    ImGui::Dummy(ImVec2(0, 1));
    space(8);
}

void spinner(float size) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    const float r = size * 0.5f - 1.5f;
    const ImVec2 c(p.x + size * 0.5f, p.y + size * 0.5f);
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, start, start + 4.7f, 24);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

} // namespace sms::assistente
