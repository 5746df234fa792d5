// The desktop's scale as X publishes it: Xft.dpi in the root window's resources, 96
// being 100 %. Shared by the window and the tray icon.
#pragma once

#include <string>
#include <string_view>

namespace tollwick::platform::x11 {

// The scales a desktop can plausibly mean (48 to 480 dpi). Beyond them a window no
// longer fits any monitor, or its text cannot be read.
inline constexpr float min_scale = 0.5f;
inline constexpr float max_scale = 5.0f;

// The scale a number of pixels per point plausibly means: held within the plausible
// scales; 1, as when unset, for one that is no positive finite number (zero, negative,
// NaN, infinite). The window and the tray icon both go by it.
float plausible_scale(double pixels_per_point);

// The scale an Xft.dpi value names: a positive number of dots per inch over 96, held
// within the plausible scales; 1, as when unset, for a value that names no positive
// number (empty, a word, "nan", "inf", zero or less).
float scale_from_dpi(std::string_view value);

// The scale that resources in X's text form name (the root window's RESOURCE_MANAGER),
// looked up as GLFW does, so a pattern such as "*dpi" counts too.
float scale_from_resources(const std::string& resources);

}  // namespace tollwick::platform::x11
