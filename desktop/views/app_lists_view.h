// The settings screen's two app lists: the reading apps, each with its verdict chip, and
// the apps that wait for the fare; a "×" removes an app, and an add link opens the one
// inline add-app menu of the apps running now. The sections push actions and keep the
// open menu in `App.running_apps` with `App.add_to_waits`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/verdict.h"
#include "desktop/app/app.h"
#include "desktop/views/theme.h"

namespace tollwick::views {

struct RowState {
    Verdict verdict = Verdict::Unknown;
    // Nobody else will judge the app: signed out, or the worker parked or gave up its request.
    bool your_call = false;

    bool operator==(const RowState&) const = default;
};

// One pair per app, in list order.
std::vector<RowState> row_states(std::span<const AppRef> apps, const App& app, const WorkerShared& shared);

struct Chip {
    std::string_view text;
    theme::Colour fill;
    theme::Colour text_colour;
    Verdict target;  // what a tap judges the app to be

    bool operator==(const Chip&) const = default;
};

// The verdict chip of a reading app.
Chip verdict_chip(const RowState& state);

// What a row reports when clicked; read by its section after the card.
struct RowClicks {
    std::optional<std::string> removed;                        // a bundle id
    std::optional<std::pair<std::string, Verdict>> judgement;  // a bundle id and its new verdict
};

// The add-app menu's list: sorted by lower-cased name, copies dropped, and browsers and
// listed apps left out.
std::vector<AppRef> sort_by_name(std::vector<AppRef> apps);
std::vector<AppRef> dedup_apps(std::vector<AppRef> apps);
std::vector<AppRef> filter_picker_apps(std::vector<AppRef> apps, const Config& config);
std::vector<AppRef> menu_apps(std::vector<AppRef> running, const Config& config);

// One list's section: title, card of rows with the add link, the add-app menu when it is
// open for this list, and under the reading apps the hint or the plan note.
void app_list_section(App& app, std::vector<Action>& actions, std::string_view title, std::string_view add_link,
                      bool waits);
void app_row(const AppRef& ref, const RowState& state, bool waits, RowClicks& clicks);
bool add_row(std::string_view text);
void add_app_menu(std::span<const AppRef> apps, bool waits, std::vector<Action>& actions);
void plan_note();

// The hint under the reading apps when the plan note is not shown.
std::string_view reading_hint(const App& app, const WorkerShared& shared);
// The note under both lists.
std::string lists_note(bool season_pass, std::string_view device_word);

}  // namespace tollwick::views
