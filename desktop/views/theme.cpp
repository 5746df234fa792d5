#include "desktop/views/theme.h"

namespace tollwick::theme {

// Placeholder until the theme is written: ImGui's built-in font serves meanwhile.
void install_fonts() {}

}  // namespace tollwick::theme
