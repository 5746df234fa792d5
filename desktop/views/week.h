// The week screen: this week's fares and the season card.
#pragma once

namespace tollwick {
class App;
}  // namespace tollwick

namespace tollwick::views {

// The scroll area's content: the screen inside its margins.
void week_scroll_body(App& app);
void week_screen(App& app);

}  // namespace tollwick::views
