#include "desktop/views/menu.h"

namespace tollwick::views {

// Placeholder until the screen is written: it draws nothing.
void menu_screen(App&, std::vector<Action>&) {}

}  // namespace tollwick::views
