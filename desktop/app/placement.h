// Where the one window goes among the desktop's monitors. Pure functions of the
// layout, so every arrangement of monitors and panels can be tried without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/platform/platform.h"
#include "desktop/window/window.h"

namespace tollwick {

// How a shown window keeps its place while its height follows its content.
struct Anchor {
    enum class Keep : std::uint8_t { Centre, Top, Bottom };
    Keep keep = Keep::Centre;
    // The work area of the window's monitor.
    Rectangle area;
    float x = 0;
    // The edge that stays: the top one (Keep::Top) or the bottom one (Keep::Bottom).
    float edge = 0;
    float max_width = 1;
    float max_height = 1;
    bool operator==(const Anchor&) const = default;
};

// Where a window goes: by the tray icon, at the top right as the menu without an
// icon, or in the middle as the other screens.
enum class Spot : std::uint8_t { ByIcon, TopRight, Centred };

// The anchor for a window `width` points wide, or as wide as its monitor's work area
// allows. The icon's rectangle is in pixels, `ppp` pixels to a point; Spot::ByIcon
// without a rectangle of some height is TopRight. No monitors stand for one of the
// default size.
Anchor anchor_window(Spot spot, float width, const std::vector<Monitor>& monitors, float ppp,
                     std::optional<platform::Rect> icon);

// The window's rectangle at `width` x `height` points, each capped to the anchor's
// greatest.
Rectangle place(const Anchor& anchor, float width, float height);

// The height wanted for content this tall: capped, unless the cap is not a number.
float capped_height(const Anchor& anchor, float content_height);

}  // namespace tollwick
