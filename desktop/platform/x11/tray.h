// The tray icon: an XEmbed system-tray client. It runs on its own thread with its own
// XCB connection, so clicks and repaints go on while the main thread is busy, and X
// errors come back as values instead of through Xlib's process-wide handler.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/platform/platform.h"

namespace tollwick::platform::x11 {

// Fails only when there is no display. Without a tray host the icon waits for one to
// announce itself; with one, it returns once docked (or after a short wait).
Result<std::unique_ptr<TrayIcon>, std::string> make_tray(const std::string& tooltip, TrayHandler on_event,
                                                         TrayChanged on_change);

using Rgb = std::array<std::uint8_t, 3>;

// The icon's foreground from a tray's _NET_SYSTEM_TRAY_COLORS values; none when it
// names no usable one (missing, short, or all zero).
std::optional<Rgb> host_foreground(const std::vector<std::uint32_t>& colours);

// WCAG relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relative_luminance(const Rgb& colour);
// WCAG contrast ratio of two luminances, 1 to 21.
double contrast_ratio(double a, double b);
// The ink for a tray that names no foreground: the dark grey or white, whichever
// stands out more from the typical (median) colour of what lies behind the icon; the
// dark grey when nothing is known. Either gives at least 3:1 on any plain background.
Rgb ink_on(const std::vector<Rgb>& background);

// The image's alpha scaled to fit a width × height icon (to its height unless it
// would be too wide), centred; width × height bytes, rows top to bottom.
std::vector<std::uint8_t> fit_alpha(const Image& image, std::uint32_t width, std::uint32_t height);

// The image's alpha as a width × height slot shows it: the whole fit in (fit_alpha), or,
// in a slot narrower than the whole at the slot's height, the image's part to show
// alone as large as it fits; `inset` pixels left clear on every side.
std::vector<std::uint8_t> slot_alpha(const Image& image, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t inset = 0);

// The alpha spread by `radius` pixels every way (each pixel the most of those within
// that distance): a halo around what is drawn.
std::vector<std::uint8_t> spread_alpha(const std::vector<std::uint8_t>& alpha, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t radius);

// The icon's width at a given height: the image's aspect kept; square without an image.
std::uint32_t icon_width(const Image& image, std::uint32_t height);

}  // namespace tollwick::platform::x11
