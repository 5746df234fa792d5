#include "desktop/views/lock.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <imgui.h>

#include "desktop/app/app.h"
#include "desktop/text/shaping.h"
#include "desktop/views/controls.h"
#include "desktop/views/helpers.h"

namespace tollwick::views {

using namespace theme;

namespace {

constexpr float left_width = 402;
constexpr float right_width = 270;
constexpr float column_gap = 28;
constexpr float button_gap = 10;

struct Button {
    std::string text;
    std::optional<Colour> fill;
    Colour text_colour;
    Action action;
};

float button_width(std::string_view text) { return text::text_size(text::bold_text(text, FIGURE, 13)).x + 36; }

}  // namespace

std::string open_text(std::string_view name) {
    return fit_width(text::bold_text("Open " + text::isolate(name), FIGURE, 13), left_width - button_width(""));
}

namespace {

// Left to right with 10 points between; a button that does not fit starts a new line.
void button_row(std::vector<Button>& buttons, std::vector<Action>& actions) {
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    bool first = true;
    for (Button& b : buttons) {
        if (!first && ImGui::GetItemRectMax().x + button_gap + button_width(b.text) <= right)
            ImGui::SameLine(0, button_gap);
        first = false;
        if (plain_button(b.text, b.fill, b.text_colour).clicked) actions.push_back(std::move(b.action));
    }
}

struct Column {
    Column(ImVec2 at, float width) : edge(at.x + width) {
        ImGui::SetCursorScreenPos(at);
        ImGui::BeginGroup();
    }
    // The column's height.
    float end() {
        ImGui::EndGroup();
        return ImGui::GetItemRectSize().y;
    }
    RightEdge edge;
};

}  // namespace

std::uint64_t minutes_due(std::uint64_t goal_left) { return goal_left / 60 + (goal_left % 60 != 0); }

std::string rate_label(std::uint32_t r) {
    if (r <= 30) return "1 : 3";
    if (r <= 90) return "1 : 1";
    return "3 : 1";
}

std::string closed_time(std::uint32_t closed_until) {
    const std::uint32_t c = closed_until % 1440;
    std::uint32_t hour = c / 60;
    if (c >= 720) hour -= 12;
    if (hour == 0) hour = 12;
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u %s", hour, c % 60, c < 720 ? "AM" : "PM");
    return text;
}

std::string lock_message(const FareStatus& status, const Rules& rules, std::string_view name,
                         std::span<const AppRef> reading, std::string_view device_word) {
    const std::uint64_t m = minutes_due(status.goal_left);
    const Mode::Bank* bank = rules.mode.bank();
    const bool settled = bank ? status.bank != 0 : m == 0;
    const std::string app = text::isolate(name);
    if (status.closed_until && settled)
        return "These are your closed hours. " + app + " opens at " + closed_time(*status.closed_until) +
               (*status.closed_until >= 1440 ? " tomorrow" : "") + ".";
    if (bank)
        return "Your fare card is empty. Top it up by reading in " + name_list(reading, "and") +
               ": every minute read earns fun time at " + rate_label(bank->scroll_secs_per_read_minute) + ".";
    if (m == 0) return "Your fare is paid, so " + app + " is open.";
    return "Read " + std::to_string(m) + " more " + (m == 1 ? "minute" : "minutes") + " to open " + app +
           " for the rest of the day. " + name_list(reading, "and") + " on this " + std::string(device_word) + " " +
           (reading.size() == 1 ? "counts" : "count") + ".";
}

std::vector<StatTile> fare_tiles(const Rules& rules, bool locked, std::uint64_t goal_left,
                                 std::uint32_t devices_today) {
    std::vector<StatTile> tiles;
    tiles.push_back({locked ? "Locked" : "Open", "Status", locked ? Icon::Locked : Icon::Unlocked});
    if (const Mode::Bank* bank = rules.mode.bank()) {
        tiles.push_back({rate_label(bank->scroll_secs_per_read_minute), "Rate", std::nullopt});
    } else {
        tiles.push_back({locked ? std::to_string(minutes_due(goal_left)) + " min" : "Paid", "To go", std::nullopt});
    }
    tiles.push_back({std::to_string(std::max<std::uint32_t>(devices_today, 1)), "Devices", std::nullopt});
    return tiles;
}

void fare_card_grid(const Rules& rules, bool locked, std::uint64_t goal_left, std::uint32_t devices_today) {
    stat_tiles(fare_tiles(rules, locked, goal_left, devices_today));
}

void lock_screen(App& app, std::vector<Action>& actions) {
    const TicketHeader header = ticket_header(app);
    const std::string name = app.blocked_name.value_or("This app");
    const std::vector<AppRef> reading = app.config.counts;
    const std::string message =
        lock_message(app.status, app.rules, name, reading, app.platform_values().device_word);

    std::vector<Button> buttons;
    if (!reading.empty())
        buttons.push_back({open_text(reading.front().name), HIGHLIGHT, FIGURE,
                           Action{Action::OpenApp{reading.front().bundle_id}}});
    if (app.season_pass && app.passes_left > 0)
        buttons.push_back({"Use a pass (" + std::to_string(app.passes_left) + " left)", std::nullopt, ON_ACCENT,
                           Action{Action::EmergencyPass{}}});
    buttons.push_back({"Close", std::nullopt, ON_ACCENT, Action{Action::ShowScreen{Screen::Hidden}}});

    // The two columns share their vertical centre. Their heights are known only once
    // drawn, so each frame centres them by the heights of the frame before (ImGui's
    // per-window storage); the first frame, drawn while the window is still hidden,
    // aligns their tops.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID left_id = ImGui::GetID("##lock-left");
    const ImGuiID right_id = ImGui::GetID("##lock-right");
    const float left_before = memory->GetFloat(left_id, 0);
    const float right_before = memory->GetFloat(right_id, 0);
    const float row_before = std::max(left_before, right_before);

    float left_height = 0;
    {
        Column column(ImVec2(top.x, top.y + (row_before - left_before) / 2), left_width);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(button_gap, 6));
        caps_label(text::upper(text::drawn_name(name)), HIGHLIGHT);
        spaced_label(text::bold_text("Fare required.", WHITE, 40), -1.2f);
        label(text::regular_text(message, ON_ACCENT, 14), true);
        space(14);
        button_row(buttons, actions);
        if (app.season_pass) {
            space(4);
            label(text::regular_text(app.passes_left > 0
                                   ? "Season pass locks strictly. A pass opens everything, on every device, for 15 "
                                     "minutes."
                                   : "You’ve used this week’s emergency passes. Each comes back a week after you "
                                     "used it.",
                               ON_ACCENT, 12),
                  true);
        }
        ImGui::PopStyleVar();
        left_height = column.end();
    }
    float right_height = 0;
    {
        Column column(ImVec2(top.x + left_width + column_gap, top.y + (row_before - right_before) / 2), right_width);
        card_frame(
            ACCENT, [&](Colour backdrop, const Section& lower) { counter_card(header, backdrop, lower); },
            [&] { fare_card_grid(app.rules, app.status.locked, app.status.goal_left, app.devices_today); });
        right_height = column.end();
    }
    memory->SetFloat(left_id, left_height);
    memory->SetFloat(right_id, right_height);

    const float bottom = std::max((row_before - left_before) / 2 + left_height,
                                  (row_before - right_before) / 2 + right_height);
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(left_width + column_gap + right_width, bottom));
}

}  // namespace tollwick::views
