// The screens' look: the palette and the sizes every screen shares, all constants. The
// fonts and the text helpers are the text path's (desktop/text).
#pragma once

#include <array>

#include "desktop/text/colour.h"

namespace tollwick::theme {

// The palette is given in the colour texts are painted in.
using text::Colour;
using text::rgb;
using text::with_opacity;
using text::at;
using text::im;

inline constexpr Colour INK = rgb(0x14102A);
inline constexpr Colour MUTED = rgb(0x6B5FA8);
inline constexpr Colour FIGURE = rgb(0x111111);
inline constexpr Colour CAPTION = rgb(0x555555);
inline constexpr Colour ACCENT = rgb(0x5522FA);
inline constexpr Colour ACCENT_PRESSED = at(ACCENT, 85);
inline constexpr Colour ACCENT_DISABLED = at(ACCENT, 35);
inline constexpr Colour SUCCESS = rgb(0x16A34A);
inline constexpr Colour PERFORATION = rgb(0xDDDDDD);
inline constexpr Colour CARD_STROKE = rgb(0xE4DCFF);
inline constexpr Colour ROW_SEPARATOR = rgb(0xEFEAFF);
inline constexpr Colour PUNCH_OUTLINE = rgb(0xD8D0FF);
inline constexpr Colour TRACK = rgb(0xE9E3FF);
inline constexpr Colour SEGMENT_TEXT = rgb(0x5A4F8C);
inline constexpr Colour TOGGLE_OFF = rgb(0xD9D2F5);
inline constexpr Colour HIGHLIGHT = rgb(0xFFE14D);
inline constexpr Colour ON_ACCENT = rgb(0xCFC2FF);
inline constexpr Colour IDLE_DOT = rgb(0xC9BFF5);
inline constexpr Colour MENU_BACKDROP = rgb(0xFAF9FF);
inline constexpr Colour SCREEN_BACKDROP = rgb(0xF4F1FF);
inline constexpr Colour WHITE = rgb(0xFFFFFF);
inline constexpr Colour BLACK = rgb(0x000000);
inline constexpr Colour KNOB_SHADOW = with_opacity(BLACK, 40);
inline constexpr Colour SEGMENT_SHADOW = with_opacity(BLACK, 30);
inline constexpr Colour SEGMENT_HOVER = with_opacity(WHITE, 110);
inline constexpr std::array<Colour, 6> AVATAR_COLOURS = {rgb(0x1F6FEB), rgb(0xB4441F), rgb(0x2F6B4F),
                                                          rgb(0xFF9500), rgb(0xE1306C), rgb(0x5865F2)};

// Radius of every fully rounded shape; ImGui clamps it to half the height.
inline constexpr float ROUND = 99;

// Space between a tooltip's edge and its text, in points.
inline constexpr float TOOLTIP_PADDING_X = 8;
inline constexpr float TOOLTIP_PADDING_Y = 6;

}  // namespace tollwick::theme
