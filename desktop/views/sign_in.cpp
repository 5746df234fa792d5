#include "desktop/views/sign_in.h"

namespace tollwick::views {

// Placeholder until the screen is written: it draws nothing.
void sign_in_screen(App&, std::vector<Action>&) {}

}  // namespace tollwick::views
