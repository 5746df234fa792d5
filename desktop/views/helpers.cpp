#include "desktop/views/helpers.h"

#include <algorithm>
#include <ctime>

#include <imgui_internal.h>

#include "desktop/app/app.h"
#include "desktop/text/layout.h"
#include "desktop/text/shaping.h"

namespace tollwick::views {

using namespace theme;

std::string name_list(std::span<const AppRef> apps, std::string_view conjunction) {
    if (apps.empty()) return "nothing yet";
    // Each name isolated: a right-to-left name keeps its own order and the list (and
    // the sentence it goes into) runs left to right.
    std::string out = text::isolate(apps.front().name);
    for (std::size_t i = 1; i + 1 < apps.size(); ++i) out += ", " + text::isolate(apps[i].name);
    if (apps.size() > 1) {
        out += ' ';
        out += conjunction;
        out += ' ';
        out += text::isolate(apps.back().name);
    }
    return out;
}

std::string capitalize(std::string_view text) {
    return text::upper_first(text) + std::string(text.substr(text::first_length(text)));
}

TicketHeader ticket_header(const Rules& rules, const FareStatus& status) {
    if (rules.mode.bank()) return {"ADMIT ONE · FUN TIME", status.bank / 60, "min", std::nullopt};
    const std::uint64_t goal = rules.mode.daily_goal()->minutes;
    const std::uint64_t read = status.read_today / 60;
    const std::uint64_t total = std::min<std::uint64_t>(goal, 30);
    // A hole is punched as soon as its share of the goal is started.
    const std::uint64_t filled =
        goal == 0 ? total : std::min(total, (total * std::min(goal, read) + goal - 1) / goal);
    return {status.locked ? "TODAY’S FARE" : "FARE PAID", read, "of " + std::to_string(goal) + " min",
            Punch{static_cast<std::uint32_t>(filled), static_cast<std::uint32_t>(total)}};
}

TicketHeader ticket_header(const App& app) { return ticket_header(app.rules, app.status); }

std::string sync_age(std::optional<std::int64_t> last_sync, std::int64_t now) {
    if (!last_sync) return "syncing…";
    std::int64_t g = 0;
    // A clock far off either way reads as just now or long ago, never as garbage.
    if (__builtin_sub_overflow(now, *last_sync, &g)) g = now > *last_sync ? INT64_MAX : INT64_MIN;
    const std::int64_t m = g > 0 ? g / 60 : 0;
    if (m == 0) return "synced just now";
    if (m == 1) return "synced a minute ago";
    if (g < 3600) return "synced " + std::to_string(m) + " min ago";
    return "synced over an hour ago";
}

std::string sync_age(std::optional<std::int64_t> last_sync) {
    return sync_age(last_sync, static_cast<std::int64_t>(std::time(nullptr)));
}

void note_text(std::string_view text) {
    space(4);
    label(text::regular_text(text, MUTED, 11), true);
}

void error_text(std::string_view text) {
    space(8);
    label(regular_text(text, rgb(0xB42318), 11), true);
}

void round_badge(Colour fill, Colour mark) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect bb(min, ImVec2(min.x + 34, min.y + 34));
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, 0)) return;
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddCircleFilled(bb.GetCenter(), 17, im(fill));
    paint_icon(p, ImVec2(bb.Min.x + 4, bb.Min.y + 4), ImVec2(bb.Max.x - 4, bb.Max.y - 4), Icon::Mark, mark);
}

bool menu_item(std::string_view text) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImRect bb(min, ImVec2(min.x + std::max(0.0f, ImGui::GetContentRegionAvail().x), min.y + 24));
    const ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false;
    bool held = false;
    const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImDrawList* p = ImGui::GetWindowDrawList();
    if (hovered) p->AddRectFilled(bb.Min, bb.Max, im(ACCENT), 6);
    const text::RichText t = text::regular_text(text, hovered ? WHITE : INK, 12.5f);
    text::paint_text(p, ImVec2(bb.Min.x + 6, bb.Min.y + (24 - text::text_size(t).y) * 0.5f), t);
    return clicked;
}

void status_row(std::optional<Colour> dot, std::optional<Icon> icon, std::string_view label_text,
                Colour label_colour, std::string_view detail) {
    constexpr float square = 18;
    constexpr float gap = 8;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float wrap = std::max(1.0f, ImGui::GetContentRegionAvail().x - square - gap);
    const text::RichText runs[] = {text::bold_text(label_text, label_colour, 12), text::regular_text(detail, label_colour, 12)};
    const ImVec2 text = text::paragraph_size(runs, wrap);
    // The square and the paragraph share their vertical centre.
    const float height = std::max(square, text.y);
    const ImRect bb(min, ImVec2(min.x + square + gap + text.x, min.y + height));
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, 0)) return;

    ImDrawList* p = ImGui::GetWindowDrawList();
    const ImVec2 sq_min(min.x, min.y + (height - square) * 0.5f);
    const ImVec2 centre(sq_min.x + square / 2, sq_min.y + square / 2);
    if (dot) {
        p->AddCircleFilled(centre, 9, im(*dot));
        p->AddCircle(centre, 3.5f, im(WHITE), 0, 2);
    }
    if (icon == Icon::Mark) {
        paint_icon(p, ImVec2(sq_min.x - 1, sq_min.y - 1), ImVec2(sq_min.x + square + 1, sq_min.y + square + 1),
                   *icon, MUTED);
    } else if (icon) {
        paint_icon(p, ImVec2(sq_min.x + 2.5f, sq_min.y + 2.5f),
                   ImVec2(sq_min.x + square - 2.5f, sq_min.y + square - 2.5f), *icon, MUTED);
    }
    text::paint_paragraph(p, ImVec2(min.x + square + gap, min.y + (height - text.y) * 0.5f), runs, wrap);
}

}  // namespace tollwick::views
