// The screens' look: the two embedded Inter fonts, the palette and the text helpers
// every display text goes through. Nothing here keeps state after start-up: the fonts
// live in the ImGui context, the palette and sizes are constants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

namespace tollwick::theme {

// 8-bit RGBA with premultiplied alpha.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    bool operator==(const Colour&) const = default;
};

constexpr Colour rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
            255};
}

// Every channel, alpha included, scaled by alpha/255 and rounded.
constexpr Colour with_opacity(Colour c, std::uint8_t alpha) {
    auto scale = [alpha](std::uint8_t v) { return static_cast<std::uint8_t>((v * alpha + 127) / 255); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// The colour at `percent` % opacity: every channel scaled by percent/100 and rounded.
constexpr Colour at(Colour c, unsigned percent) {
    auto scale = [percent](std::uint8_t v) { return static_cast<std::uint8_t>((v * percent + 50) / 100); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// ImGui blends with straight alpha, so the premultiplied channels are divided back out;
// what lands on screen is the same.
ImU32 im(Colour c);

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

// --- Fonts ---

enum class Family { Proportional, Bold };

// Font data under its key, and each family's keys in fallback order. "default" stands
// for ImGui's built-in font.
struct FontDefinitions {
    std::vector<std::pair<std::string, std::span<const unsigned char>>> data;
    std::vector<std::pair<std::string, std::vector<std::string>>> families;

    const std::vector<std::string>* family(std::string_view name) const;
};

// ImGui's defaults with "inter" first in the proportional family and "inter-black"
// first in "bold"; "bold" copies the proportional list before "inter" joins it, so bold
// text never falls back to the regular face.
FontDefinitions font_definitions();

// Installs the fonts into the current ImGui context and builds its atlas, before the
// first frame and again when the pixels per point or the names' characters change. Each
// family is baked at the sizes of the type scale times `pixels_per_point`, and ImGui's
// global font scale brings them back to points; other sizes scale the nearest baked one.
// The atlas stays within `max_texture_size` pixels a side (what the GL driver takes; 8192
// when 0): past it, the glyphs are baked smaller and drawn scaled up while the screens'
// own characters alone would not fit, and the last names' characters from the system's
// fonts are left out only where they are what passes it.
void install_fonts(float pixels_per_point = 1, int max_texture_size = 0);
// The pixels per point the installed fonts were baked for.
float font_scale();

// The baked font of the family nearest to `size` points (ImGui's default font when none
// is installed). Its FontSize is in pixels: scale by size / FontSize to draw.
ImFont* font(Family family, float size);

// At most this many characters of names that Inter lacks are baked, from at most this
// many system fonts a family: thousands of distinct characters (CJK) would grow the
// atlas without bound. The names that come first take them.
inline constexpr std::size_t max_fallback_characters = 256;
inline constexpr std::size_t max_fallback_faces = 4;

// The names the screens show now, the most important first. Every size carries ASCII and
// the signs the screens' own texts use; the sizes that show names also carry Latin-1 and
// the characters of the names as drawn (unicode::drawn_name: whole, their first letter
// alone in capitals as avatars show it, spaced as a heading shows them, and the last
// letter of every cut), from Inter where it has them, else from the
// system's fonts found through fontconfig, from the next baking on. One that no font draws
// (or past the bound, or U+FFFD for invalid UTF-8) shows as a white square (U+25A1). Says
// whether those characters changed, so the fonts want baking again.
bool use_names(std::span<const std::string> names);
// The characters the next baking takes from the system's fonts, the first names' first.
std::span<const char32_t> fallback_characters();

// --- Text ---

// One run of text with its face, size in points and colour.
struct RichText {
    std::string text;
    Family family = Family::Proportional;
    float size = 12;
    Colour colour = INK;
};

RichText bold_text(std::string_view text, Colour colour, float size);
RichText regular_text(std::string_view text, Colour colour, float size);

// Texts are measured and painted as unicode::Shaped lays them out: wrapped in logical
// order, then each line in display order (right-to-left names reversed, Arabic letters
// joined); the text itself is unchanged. Names go in as unicode::drawn_name gives them,
// and into sentences isolated (unicode::isolate), so the sentence stays left to right.

// Width and height of the text laid out at `wrap_width` (no wrapping when 0).
ImVec2 text_size(const RichText& text, float wrap_width = 0);

// Distance from the top of the text's first line to its baseline.
float baseline(const RichText& text);

// Paints the text with its top-left corner at `pos`.
void paint_text(ImDrawList* painter, ImVec2 pos, const RichText& text, float wrap_width = 0);

// Tests can watch where texts are painted: the probe hears every text, without its
// isolate controls, with its rectangle. None in the program.
using TextProbe = std::function<void(std::string_view text, ImVec2 min, ImVec2 max)>;
void set_text_probe(TextProbe probe);
// Tells the probe, if any, about a text painted some other way.
void report_text(std::string_view text, ImVec2 min, ImVec2 max);

}  // namespace tollwick::theme
