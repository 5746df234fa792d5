// The platform on a Linux desktop running X11.
#pragma once

#include <memory>

#include "desktop/platform/platform.h"

namespace tollwick::platform::x11 {

// Never fails: without a display the X queries answer "nothing" (no frontmost app, no
// idle time, no running apps, no tray), and the rest still works.
std::unique_ptr<Platform> make_platform();

}  // namespace tollwick::platform::x11
