// The screens: plain functions drawn every frame into the current ImGui window by
// `App::ui`. They read the App and append the actions of what was clicked.
#pragma once

#include <vector>

namespace tollwick {
class App;
struct Action;
}  // namespace tollwick

namespace tollwick::views {

// The popover under the menu-bar ticket.
void menu_screen(App& app, std::vector<Action>& actions);
// The lock window shown while the fare is due.
void lock_screen(App& app, std::vector<Action>& actions);
// The settings window's scroll area: the screen inside its margins.
void settings_scroll_body(App& app, std::vector<Action>& actions);
void settings_screen(App& app, std::vector<Action>& actions);
// The week window's scroll area: the screen inside its margins.
void week_scroll_body(App& app);
void week_screen(App& app);
// The sign-in steps.
void sign_in_screen(App& app, std::vector<Action>& actions);

}  // namespace tollwick::views
