// The settings screen: fare rules, the two app lists and the login item.
#pragma once

#include <vector>

namespace tollwick {
class App;
struct Action;
}  // namespace tollwick

namespace tollwick::views {

// The scroll area's content: the screen inside its margins.
void settings_scroll_body(App& app, std::vector<Action>& actions);
void settings_screen(App& app, std::vector<Action>& actions);

}  // namespace tollwick::views
