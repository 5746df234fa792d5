#include "gui.h"

#include <memory>

namespace tollwick::testing {

ImFontAtlas* shared_atlas() {
    static ImFontAtlas* atlas = [] {
        ImGuiContext* ctx = ImGui::CreateContext();
        theme::install_fonts();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImFontAtlas* fonts = ImGui::GetIO().Fonts;
        // Keep the atlas alive past its first context.
        ImGui::GetIO().Fonts = IM_NEW(ImFontAtlas)();
        ImGui::DestroyContext(ctx);
        return fonts;
    }();
    return atlas;
}

Gui::Gui(ImVec2 size) {
    ImFontAtlas* atlas = shared_atlas();
    ctx_ = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60;
    io.MousePos = ImVec2(-1, -1);
    io.FontDefault = theme::font(theme::Family::Proportional, 12.5f);
}

Gui::Gui(ImGuiContext* existing, ImVec2 size) : ctx_(existing), owned_(false) {
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = size;
    io.MousePos = ImVec2(-1, -1);
}

Gui::~Gui() {
    theme::set_text_probe({});
    if (owned_) ImGui::DestroyContext(ctx_);
}

void Gui::frame(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(ctx_);
    texts_.clear();
    theme::set_text_probe([this](std::string_view text, ImVec2 min, ImVec2 max) {
        texts_.push_back({std::string(text), min, max});
    });
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_list_ = ImGui::GetWindowDrawList();
    draw();
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
}

void Gui::click(ImVec2 at, const std::function<void()>& draw) {
    ImGui::SetCurrentContext(ctx_);
    move_pointer(at);
    set_button(false);
    frame(draw);
    set_button(true);
    frame(draw);
    set_button(false);
    frame(draw);
}

const PaintedText* Gui::find(const std::string& text) const {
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
