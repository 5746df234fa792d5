// The fonts the screens draw with: the two Inter faces built into the program, the
// system's fonts for the characters of names Inter lacks, and the atlas Dear ImGui draws
// from, baked at the type scale's sizes. Nothing here keeps state after start-up but the
// characters of the names in use: the fonts live in the ImGui context.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

namespace tollwick::text {

// The Inter font files built into the program.
std::span<const unsigned char> inter_regular_font();
std::span<const unsigned char> inter_black_font();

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
// the characters of the names as drawn (drawn_name: whole, their first letter alone in
// capitals as avatars show it, spaced as a heading shows them, and the last letter of
// every cut), from Inter where it has them, else from the system's fonts found through
// fontconfig, from the next baking on. One that no font draws (or past the bound, or
// U+FFFD for invalid UTF-8) shows as a white square (U+25A1). Says whether those
// characters changed, so the fonts want baking again.
bool use_names(std::span<const std::string> names);
// The characters the next baking takes from the system's fonts, the first names' first.
std::span<const char32_t> fallback_characters();

}  // namespace tollwick::text
