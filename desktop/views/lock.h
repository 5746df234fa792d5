// The screen drawn for the lock window shown while the fare is due.
#pragma once

#include <vector>

namespace tollwick {
class App;
struct Action;
}  // namespace tollwick

namespace tollwick::views {

// Draws the screen in the current ImGui window; clicked items append actions.
void lock_screen(App& app, std::vector<Action>& actions);

}  // namespace tollwick::views
