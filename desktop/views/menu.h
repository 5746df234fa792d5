// The screen drawn for the popover under the menu-bar ticket: today's ticket card, what
// the meter is doing, which apps wait, how the ledger syncs, and the menu commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/views/theme.h"
#include "desktop/views/widgets.h"

namespace tollwick::views {

// Draws the screen in the current ImGui window; clicked items append actions.
void menu_screen(App& app, std::vector<Action>& actions);

// One status line under the ticket card: a dot or an icon, a bold label and a detail.
struct StatusLine {
    std::optional<theme::Colour> dot;
    std::optional<theme::Icon> icon;
    std::string label;
    theme::Colour colour = theme::MUTED;
    std::string detail;

    bool operator==(const StatusLine&) const = default;
};

// What the meter is doing now. Without an open session the detail names the reading
// apps, or `short_names` in their place when given (the screen's fallback when the
// line would not fit on one line).
StatusLine counting_line(const App& app, const WorkerShared& shared,
                         std::optional<std::string_view> short_names = std::nullopt);
// Which apps wait, or which one the meter closed last.
StatusLine waits_line(const App& app);
// How the fares reach other devices; `now` in Unix seconds.
StatusLine sync_line(const WorkerShared& shared, std::string_view device_word, std::int64_t now);

struct MenuRow {
    std::string text;
    Action action;
};

// The menu rows shown, in order. `update_check`: an update framework was loaded.
std::vector<MenuRow> menu_rows(const App& app, bool signed_in, bool update_check);

}  // namespace tollwick::views
