#include "desktop/views/lock.h"

namespace tollwick::views {

// Placeholder until the screen is written: it draws nothing.
void lock_screen(App&, std::vector<Action>&) {}

}  // namespace tollwick::views
