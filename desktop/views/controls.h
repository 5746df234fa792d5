// Small pieces the settings, week and sign-in screens share: a clickable text, a text
// cut to a width, and a scope with its own vertical item spacing.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "desktop/text/layout.h"
#include "desktop/views/theme.h"
#include "desktop/views/widgets.h"

namespace tollwick::views {

// Sets the vertical spacing between items while alive.
class SpacingY {
public:
    explicit SpacingY(float y) { ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, y)); }
    ~SpacingY() { ImGui::PopStyleVar(); }
    SpacingY(const SpacingY&) = delete;
    SpacingY& operator=(const SpacingY&) = delete;
};

// The text as a label that senses clicks (and keyboard activation), with the pointing
// hand while hovered. Its id is the text's within the current id scope.
theme::Response link(const text::RichText& text);

// A tooltip with the text by the pointer for this frame, padded by the theme's own
// padding whatever padding the screen around it pushed.
void tooltip(const char* text);

// The text, cut short at a character boundary with "…" when it is wider than `width`.
std::string fit_width(const text::RichText& text, float width);

}  // namespace tollwick::views
