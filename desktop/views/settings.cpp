#include "desktop/views/settings.h"

namespace tollwick::views {

// Placeholders until the screen is written: they draw nothing.
void settings_scroll_body(App& app, std::vector<Action>& actions) { settings_screen(app, actions); }
void settings_screen(App&, std::vector<Action>&) {}

}  // namespace tollwick::views
