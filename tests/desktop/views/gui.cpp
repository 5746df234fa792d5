/*
 * Runs ImGui frames with no window system for the view tests. shared_atlas bakes the fonts once,
 * in a context made only for that, and keeps the atlas for every later Gui. Each Gui then gets its
 * own context over that atlas. frame wraps the caller's drawing in one window covering the display
 * and records every text the text probe reports. read turns the last frame's draw list back into
 * characters by matching quad texture corners against the atlas glyphs. BakedFonts makes a fresh
 * context with fonts baked for given names, and makes the earlier context current again when it is
 * destroyed.
 */
#include "gui.h"

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include <imgui_internal.h>

namespace tollwick::testing {

ImFontAtlas* shared_atlas() {
    // The lambda runs once, as a function-local static, so every later Gui reuses this atlas
    // instead of baking all sizes again.
    static ImFontAtlas* atlas = [] {
        ImGuiContext* ctx = ImGui::CreateContext();
        text::install_fonts();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Asking for the texture data builds the atlas, so its glyphs exist before the baking
        // context is destroyed.
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImFontAtlas* fonts = ImGui::GetIO().Fonts;
        // Keep the atlas alive past its first context.
        ImGui::GetIO().Fonts = IM_NEW(ImFontAtlas)();
        // The context now holds the empty atlas swapped in above, so destroying it frees that one
        // and leaves the baked atlas in `fonts`.
        ImGui::DestroyContext(ctx);
        return fonts;
    }();
    return atlas;
}

Gui::Gui(ImVec2 size) {
    ImFontAtlas* atlas = shared_atlas();
    // Passing the atlas in means the context does not own it, so destroying this Gui's context
    // leaves the shared atlas for the next test.
    ctx_ = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    // A fixed positive step; MousePos off the display means nothing starts hovered.
    io.DeltaTime = 1.0f / 60;
    io.MousePos = ImVec2(-1, -1);
    io.FontDefault = text::font(text::Family::Proportional, 12.5f);
}

// A borrowed context keeps its own fonts and settings; only display size and pointer are reset,
// and owned_ false keeps the destructor from destroying it.
Gui::Gui(ImGuiContext* existing, ImVec2 size) : ctx_(existing), owned_(false) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = size;
    io.MousePos = ImVec2(-1, -1);
}

Gui::~Gui() {
    // The probe captures this Gui, so it is cleared before the Gui goes away.
    text::set_text_probe({});
    if (owned_) ImGui::DestroyContext(ctx_);
}

void Gui::frame(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(ctx_);
    // Cleared before the probe is installed, so texts(), find and shows see only this frame's
    // texts.
    texts_.clear();
    text::set_text_probe([this](std::string_view text, ImVec2 min, ImVec2 max) {
        texts_.push_back({std::string(text), min, max});
    });
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Kept so that read and the square counts in the tests look at this window's vertices after
    // Render.
    draw_list_ = ImGui::GetWindowDrawList();
    draw();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
}

void Gui::click(ImVec2 at, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(ctx_);
    // Hovering is settled in the first frame, so the press in the second lands on an item that is
    // already hovered; the release in the third completes the click.
    move_pointer(at);
    set_button(false);
    frame(draw);
    set_button(true);
    frame(draw);
    set_button(false);
    frame(draw);
}

std::vector<std::string> Gui::read(const PaintedText& area) const {
    struct Glyph {
        char32_t c;
        float y0, y1;
    };
    // Every glyph of the atlas by the corner of its picture.
    std::map<std::pair<float, float>, Glyph> glyphs;
    for (const ImFont* f : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : f->Glyphs)
            if (g.Visible) glyphs.emplace(std::make_pair(g.U0, g.V0), Glyph{g.Codepoint, g.Y0, g.Y1});
    // A glyph is a quad of four vertices drawn as two triangles; other shapes are
    // triangles too, so the indices are walked three at a time.
    std::map<float, std::map<float, char32_t>> lines;  // by the line's top, then x
    const ImVector<ImDrawIdx>& idx = draw_list_->IdxBuffer;
    const ImVector<ImDrawVert>& vtx = draw_list_->VtxBuffer;
    // Stops once fewer than six indices remain, because a glyph quad needs six.
    for (int i = 0; i + 6 <= idx.Size;) {
        const unsigned a = idx[i];
        const bool quad = idx[i + 1] == a + 1 && idx[i + 2] == a + 2 && idx[i + 3] == a && idx[i + 4] == a + 2 &&
                          idx[i + 5] == a + 3 && static_cast<int>(a) + 3 < vtx.Size;
        // Vertex a carries the quad's top-left texture corner, which is the (U0, V0) key of the
        // glyph map; a non-quad or an unmatched corner moves on by one triangle.
        const auto found = quad ? glyphs.find({vtx[a].uv.x, vtx[a].uv.y}) : glyphs.end();
        if (found == glyphs.end()) {
            i += 3;
            continue;
        }
        i += 6;
        const ImVec2 min = vtx[a].pos;
        // Vertex a + 2 is the corner opposite a, so min and max span the drawn glyph.
        const ImVec2 max = vtx[a + 2].pos;
        if (min.x < area.min.x - 1 || max.x > area.max.x + 1 || min.y < area.min.y - 1 || max.y > area.max.y + 1)
            continue;
        const Glyph& g = found->second;
        // The top of the glyph's line: the glyph's own offset from it, scaled as drawn.
        const float top = min.y - g.y0 * (max.y - min.y) / (g.y1 - g.y0);
        // Rounding to half a point lets glyphs of one line share a key despite float error. A
        // second glyph at the same x on that line replaces the first.
        lines[std::round(top * 2) / 2][min.x] = g.c;
    }
    std::vector<std::string> out;
    for (const auto& [top, line] : lines) {
        std::string utf8;
        for (const auto& [x, c] : line) {
            char buf[5];
            utf8 += ImTextCharToUtf8(buf, static_cast<unsigned>(c));
        }
        out.push_back(std::move(utf8));
    }
    return out;
}

BakedFonts::BakedFonts(const std::vector<std::string>& names, float scale, int max_texture)
    : previous_(ImGui::GetCurrentContext()) {
    // A new context is current only when there was none.
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGui::GetIO().IniFilename = nullptr;
    // The names are set before baking so the fonts cover their characters.
    text::use_names(names);
    text::install_fonts(scale, max_texture);
    unsigned char* pixels = nullptr;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
}

BakedFonts::~BakedFonts() {
    // The next test's fonts are looked up at the scale of the last baking.
    text::use_names({});
    text::install_fonts(1);
    ImGui::DestroyContext(ctx_);
    // Restores the context that was current at construction, which may be none.
    ImGui::SetCurrentContext(previous_);
}

const PaintedText* Gui::find(const std::string& text) const {
    // Searches in paint order, so the first of several identical texts is returned.
    for (const PaintedText& t : texts_)
        if (t.text == text) return &t;
    return nullptr;
}

const PaintedText* Gui::find_prefix(const std::string& prefix) const {
    for (const PaintedText& t : texts_)
        if (t.text.starts_with(prefix)) return &t;
    return nullptr;
}

}  // namespace tollwick::testing
