// The screen drawn for the sign-in steps.
#pragma once

#include <vector>

namespace tollwick {
class App;
struct Action;
}  // namespace tollwick

namespace tollwick::views {

// Draws the screen in the current ImGui window; clicked items append actions.
void sign_in_screen(App& app, std::vector<Action>& actions);

}  // namespace tollwick::views
