#include "desktop/views/theme.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "desktop/app/ticket.h"

namespace tollwick::embedded {
extern const unsigned char inter_regular[];
extern const std::size_t inter_regular_size;
}  // namespace tollwick::embedded

namespace tollwick::theme {

namespace {

constexpr ImWchar wide_ranges[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x0370, 0x03FF,  // Greek
    0x0400, 0x045F,  // Cyrillic
    0x2000, 0x206F,  // general punctuation: hair space, ’ … · ›
    0x20A0, 0x20BF,  // currency signs
    0x2190, 0x2193,  // arrows
    0x2212, 0x2212,  // minus sign
    0,
};

constexpr ImWchar narrow_ranges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x2193, 0x2212, 0x2212, 0,
};

// The type scale. Names can be in any script, so the sizes that show them carry the
// wide ranges; the big figures and the lock title only carry the narrow ones, which
// keeps the atlas small.
struct Baked {
    float size;
    bool wide;
};
constexpr Baked regular_sizes[] = {{10.5f, true}, {11, true}, {11.5f, true}, {12, true},
                                   {12.5f, true}, {13, true}, {14, true},   {15, true}};
constexpr Baked bold_sizes[] = {{10, true},     {10.5f, true}, {11, true},    {11.5f, true}, {12, true},
                                {13, true},     {14, true},    {15, true},    {16, false},   {16.8f, false},
                                {18, false},    {19.2f, false}, {22, false},  {24, false},   {34, false},
                                {40, false},    {56, false},   {64, false}};

constexpr float default_size = 12.5f;

// Pixels per point the fonts are baked for.
float baked_scale = 1;

const char* family_tag(Family f) { return f == Family::Bold ? "bold" : "proportional"; }

TextProbe& probe() {
    static TextProbe p;
    return p;
}

std::span<const unsigned char> inter_regular_font() {
    return {embedded::inter_regular, embedded::inter_regular_size};
}

}  // namespace

ImU32 im(Colour c) {
    if (c.a == 0) return 0;
    auto straight = [&c](std::uint8_t v) {
        return static_cast<unsigned>(std::min(255, (v * 255 + c.a / 2) / c.a));
    };
    return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

std::span<const ImWchar> wide_glyph_ranges() { return {wide_ranges, std::size(wide_ranges)}; }
std::span<const ImWchar> narrow_glyph_ranges() { return {narrow_ranges, std::size(narrow_ranges)}; }

const std::vector<std::string>* FontDefinitions::family(std::string_view name) const {
    for (const auto& [key, fonts] : families)
        if (key == name) return &fonts;
    return nullptr;
}

FontDefinitions font_definitions() {
    // 1. ImGui's own definitions: its built-in font serves every family.
    FontDefinitions defs;
    defs.families = {{"proportional", {"default"}}, {"monospace", {"default"}}};
    // 2. "bold" starts as a copy of the proportional list.
    defs.families.emplace_back("bold", *defs.family("proportional"));
    // 3. Each Inter face goes first in its family.
    auto add = [&defs](std::string key, std::span<const unsigned char> bytes, std::string_view family) {
        defs.data.emplace_back(key, bytes);
        for (auto& [name, fonts] : defs.families)
            if (name == family) fonts.insert(fonts.begin(), std::move(key));
    };
    add("inter", inter_regular_font(), "proportional");
    add("inter-black", inter_black_font(), "bold");
    return defs;
}

void install_fonts(float pixels_per_point) {
    const float scale = std::isfinite(pixels_per_point) && pixels_per_point > 0 ? pixels_per_point : 1.0f;
    const FontDefinitions defs = font_definitions();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // A renderer builds the atlas on its first frame; one built already (headless
    // frames) is built again with the new fonts.
    const bool was_built = atlas->IsBuilt();
    atlas->Clear();

    // The default font is the one added for it: fonts are found by their configuration
    // only once the atlas is built, and until then a lookup would give the font of the
    // last frame, which the clearing above has freed.
    ImFont* default_font = nullptr;
    auto add_family = [&](Family family, std::span<const Baked> sizes) {
        const std::vector<std::string>& keys = *defs.family(family_tag(family));
        for (const Baked& baked : sizes) {
            bool merge = false;
            for (const std::string& key : keys) {
                ImFontConfig cfg;
                cfg.MergeMode = merge;
                // Glyphs are rasterised at the size they take on screen, so text stays
                // sharp at any scale; sizes elsewhere stay in points.
                cfg.SizePixels = baked.size * scale;
                // One sample a pixel: twice as many would double the atlas and the copy
                // the GL driver keeps of it, for text the eye cannot tell apart.
                cfg.OversampleH = 1;
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s %g", family_tag(family), baked.size);
                ImFont* added = nullptr;
                if (key == "default") {
                    added = atlas->AddFontDefault(&cfg);
                } else {
                    auto it = std::find_if(defs.data.begin(), defs.data.end(),
                                           [&key](const auto& d) { return d.first == key; });
                    // Not ours to free: the atlas copies the bytes it is given and frees
                    // that copy itself.
                    cfg.FontDataOwnedByAtlas = false;
                    added = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(it->second.data()),
                                                        static_cast<int>(it->second.size()), cfg.SizePixels, &cfg,
                                                        baked.wide ? wide_ranges : narrow_ranges);
                }
                if (!merge && family == Family::Proportional && baked.size == default_size) default_font = added;
                merge = true;
            }
        }
    };
    baked_scale = scale;
    add_family(Family::Proportional, regular_sizes);
    add_family(Family::Bold, bold_sizes);
    ImGui::GetIO().FontDefault = default_font;
    // ImGui's own text (fields, tooltips) takes its size in points from the font's.
    ImGui::GetIO().FontGlobalScale = 1.0f / scale;
    if (was_built) atlas->Build();
}

float font_scale() { return baked_scale; }

ImFont* font(Family family, float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const char* tag = family_tag(family);
    const std::size_t tag_len = std::strlen(tag);
    ImFont* best = nullptr;
    for (ImFont* f : atlas->Fonts) {
        if (!f->ConfigData || std::strncmp(f->ConfigData->Name, tag, tag_len) != 0 ||
            f->ConfigData->Name[tag_len] != ' ')
            continue;
        const float want = size * baked_scale;
        if (!best || std::fabs(f->FontSize - want) < std::fabs(best->FontSize - want)) best = f;
    }
    return best ? best : ImGui::GetFont();
}

RichText bold_text(std::string_view text, Colour colour, float size) {
    return {std::string(text), Family::Bold, size, colour};
}

RichText regular_text(std::string_view text, Colour colour, float size) {
    return {std::string(text), Family::Proportional, size, colour};
}

ImVec2 text_size(const RichText& text, float wrap_width) {
    const char* begin = text.text.data();
    ImVec2 s = font(text.family, text.size)
                   ->CalcTextSizeA(text.size, FLT_MAX, wrap_width, begin, begin + text.text.size());
    return {s.x, std::max(s.y, text.size)};
}

float baseline(const RichText& text) {
    const ImFont* f = font(text.family, text.size);
    return f->FontSize > 0 ? f->Ascent * text.size / f->FontSize : text.size;
}

void paint_text(ImDrawList* painter, ImVec2 pos, const RichText& text, float wrap_width) {
    if (probe()) {
        const ImVec2 s = text_size(text, wrap_width);
        report_text(text.text, pos, ImVec2(pos.x + s.x, pos.y + s.y));
    }
    if (text.text.empty()) return;
    const char* begin = text.text.data();
    // ImGui emits every glyph of wrapped text, even the lines below the clip rectangle,
    // so a long pasted text would overflow the draw list's 16-bit indices. Clipping on
    // the CPU drops the glyphs outside.
    const ImVec2 lo = painter->GetClipRectMin();
    const ImVec2 hi = painter->GetClipRectMax();
    const ImVec4 clip(lo.x, lo.y, hi.x, hi.y);
    painter->AddText(font(text.family, text.size), text.size, pos, im(text.colour), begin, begin + text.text.size(),
                     wrap_width, wrap_width > 0 ? &clip : nullptr);
}

void set_text_probe(TextProbe p) { probe() = std::move(p); }

void report_text(std::string_view text, ImVec2 min, ImVec2 max) {
    if (probe()) probe()(text, min, max);
}

}  // namespace tollwick::theme
