#include "desktop/views/week.h"

namespace tollwick::views {

// Placeholders until the screen is written: they draw nothing.
void week_scroll_body(App& app) { week_screen(app); }
void week_screen(App&) {}

}  // namespace tollwick::views
