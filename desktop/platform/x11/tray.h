// The tray icon: an XEmbed system-tray client. It runs on its own thread with its own
// XCB connection, so clicks and repaints go on while the main thread is busy, and X
// errors come back as values instead of through Xlib's process-wide handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/platform/platform.h"

namespace tollwick::platform::x11 {

// Fails when there is no display or no tray host owns the tray selection.
Result<std::unique_ptr<TrayIcon>, std::string> make_tray(const std::string& tooltip, TrayHandler on_event);

// The image's alpha scaled to fit a width × height icon (to its height unless it
// would be too wide), centred; width × height bytes, rows top to bottom.
std::vector<std::uint8_t> fit_alpha(const Image& image, std::uint32_t width, std::uint32_t height);

// The icon's width at a given height: the image's aspect kept; square without an image.
std::uint32_t icon_width(const Image& image, std::uint32_t height);

}  // namespace tollwick::platform::x11
