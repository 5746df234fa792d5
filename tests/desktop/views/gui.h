// Headless ImGui frames for the screens: a context over one shared font atlas (built
// once, it takes a moment), a pointer that can hover and click, and a record of every
// text painted with its rectangle.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/text/layout.h"

namespace tollwick::testing {

// The screens' fonts at 100 %, baked once: baking every size of the type scale takes a
// while, so every test context shares them.
ImFontAtlas* shared_atlas();

struct PaintedText {
    std::string text;
    ImVec2 min;
    ImVec2 max;
};

class Gui {
public:
    explicit Gui(ImVec2 size = ImVec2(300, 700));
    // Frames in a context made elsewhere (an App's), which stays its owner's.
    Gui(ImGuiContext* existing, ImVec2 size);
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // One frame with `draw` inside a window covering the display, `padding` points in.
    void frame(const std::function<void()>& draw);

    // Hovers, presses and releases at `at`: three frames of `draw`.
    void click(ImVec2 at, const std::function<void()>& draw);

    void move_pointer(ImVec2 at) { io().MousePos = at; }
    void set_button(bool down) { io().MouseDown[0] = down; }
    ImGuiIO& io() {
        ImGui::SetCurrentContext(ctx_);
        return ImGui::GetIO();
    }

    // Texts painted in the last frame.
    const std::vector<PaintedText>& texts() const { return texts_; }
    const PaintedText* find(const std::string& text) const;
    bool shows(const std::string& text) const { return find(text) != nullptr; }
    // The first painted text that starts with `prefix`.
    const PaintedText* find_prefix(const std::string& prefix) const;
    // The glyphs painted inside `area` in the last frame, read off the screen: a line of
    // UTF-8 for each line of text from the top, its characters from left to right.
    // Spaces paint nothing, so they are not read.
    std::vector<std::string> read(const PaintedText& area) const;

    ImDrawList* draw_list() const { return draw_list_; }
    // The cursor requested in the last frame.
    ImGuiMouseCursor cursor() const { return ImGui::GetMouseCursor(); }

    float padding = 10;

private:
    ImGuiContext* ctx_;
    bool owned_ = true;
    std::vector<PaintedText> texts_;
    ImDrawList* draw_list_ = nullptr;
};

// Fonts baked in a context of their own for the names in use (their characters from
// the system's fonts), current while alive.
class BakedFonts {
public:
    explicit BakedFonts(const std::vector<std::string>& names, float scale = 1, int max_texture = 0);
    ~BakedFonts();
    BakedFonts(const BakedFonts&) = delete;
    BakedFonts& operator=(const BakedFonts&) = delete;

    ImGuiContext* context() const { return ctx_; }
    int width = 0, height = 0;

private:
    ImGuiContext* previous_;
    ImGuiContext* ctx_;
};

inline ImVec2 centre(const PaintedText& t) { return ImVec2((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2); }

}  // namespace tollwick::testing
