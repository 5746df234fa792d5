#include "desktop/views/controls.h"

#include <vector>

#include <imgui_internal.h>

#include "desktop/text/shaping.h"

namespace tollwick::views {

using namespace theme;

Response link(const text::RichText& text) {
    const ImVec2 size = text::text_size(text);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect bb(min, ImVec2(min.x + size.x, min.y + size.y));
    const ImGuiID id = ImGui::GetID(text.text.data(), text.text.data() + text.text.size());
    ImGui::ItemSize(bb);
    Response r{bb.Min, bb.Max};
    if (!ImGui::ItemAdd(bb, id)) return r;
    r.clicked = ImGui::ButtonBehavior(bb, id, &r.hovered, &r.pressed);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    text::paint_text(ImGui::GetWindowDrawList(), bb.Min, text);
    return r;
}

void tooltip(const char* text) {
    // A tooltip is a window of its own and takes the padding in force where it opens.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(TOOLTIP_PADDING_X, TOOLTIP_PADDING_Y));
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text::display_form(text).c_str());
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

std::string fit_width(const text::RichText& text, float width) {
    if (text::text_size(text).x <= width) return text.text;
    // The longest run of whole characters that fits with "…"; widths grow with the
    // length, so a binary search over the character boundaries finds it.
    // Past the characters that are shaped nothing more is drawn.
    const std::string_view shaped = text::shaped_part(text.text);
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < shaped.size();) {
        at += text::first_length(shaped.substr(at));
        ends.push_back(at);
    }
    text::RichText cut = text;
    std::size_t lo = 0;  // characters known to fit
    std::size_t hi = ends.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        cut.text = text.text.substr(0, ends[mid - 1]) + "…";
        if (text::text_size(cut).x <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return text.text.substr(0, lo == 0 ? 0 : ends[lo - 1]) + "…";
}

}  // namespace tollwick::views
