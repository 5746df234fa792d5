// Fonts and palette of the screens.
#pragma once

namespace tollwick::theme {

// Installs the screens' fonts in the current ImGui context, before the first frame.
void install_fonts();

}  // namespace tollwick::theme
