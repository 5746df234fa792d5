// Placeholders until the screens are written: each draws nothing, so the window fits
// to its margins alone.
#include "desktop/views/screens.h"

namespace tollwick::views {

void settings_scroll_body(App& app, std::vector<Action>& actions) { settings_screen(app, actions); }
void settings_screen(App&, std::vector<Action>&) {}
void week_scroll_body(App& app) { week_screen(app); }
void week_screen(App&) {}
void sign_in_screen(App&, std::vector<Action>&) {}

}  // namespace tollwick::views
