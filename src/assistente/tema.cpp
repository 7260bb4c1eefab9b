#include "assistente/tema.hpp"

#include "assets/fontes.hpp"

#include <cmath>
#include <span>
#include <vector>

namespace sms::assistente {

void apply_theme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    style.Colors[ImGuiCol_TextSelectedBg] = ImGui::ColorConvertU32ToFloat4(cor::selection);
    style.Colors[ImGuiCol_WindowBg] = ImGui::ColorConvertU32ToFloat4(cor::panel);
    style.ItemSpacing = ImVec2(8, 8);
}

namespace {

struct Loaded {
    float size;
    FontStyle style;
    ImFont* font;
};
std::vector<Loaded> loaded;

// Latin-1, dashes, curly quotes, bullet and "…": every character the pages and the usual
// state-file texts hold.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2018, 0x201D,
                           0x2022, 0x2022, 0x2026, 0x2026, 0};

ImFont* add(ImFontAtlas& atlas, std::span<const unsigned char> ttf, float size, float ppp) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false; // the bytes live in the executable
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = false;
    // The atlas only reads the bytes; the API wants them writable.
    auto* data = const_cast<unsigned char*>(ttf.data());
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(ttf.size()), std::round(size * ppp),
                                      &cfg, kRanges);
}

} // namespace

void build_fonts(float pixels_per_point) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    loaded.clear();
    const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
    // The body font first: it is the toolkit's default.
    loaded.push_back(
        {kBodySize, FontStyle::Regular, add(*io.Fonts, assets::font_sans(), kBodySize, ppp)});
    for (float size : {10.0f, 11.0f, 12.0f, 15.0f, 16.0f, 20.0f, 26.0f}) {
        loaded.push_back(
            {size, FontStyle::Regular, add(*io.Fonts, assets::font_sans(), size, ppp)});
    }
    loaded.push_back(
        {kBodySize, FontStyle::Strong, add(*io.Fonts, assets::font_sans_bold(), kBodySize, ppp)});
    loaded.push_back({15, FontStyle::Mono, add(*io.Fonts, assets::font_mono(), 15, ppp)});
    io.Fonts->Build();
    io.FontGlobalScale = 1.0f / ppp;
}

ImFont* font(float size, FontStyle style) {
    ImFont* best = nullptr;
    float distance = 1e9f;
    for (const auto& f : loaded) {
        float d = std::fabs(f.size - size) + (f.style == style ? 0 : 1000);
        if (f.font && d < distance) {
            distance = d;
            best = f.font;
        }
    }
    return best ? best : ImGui::GetFont();
}

} // namespace sms::assistente
