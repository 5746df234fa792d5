#include "desktop/text/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include <imgui_freetype.h>

#include "desktop/text/fallback_fonts.h"
#include "desktop/text/font_file.h"
#include "desktop/text/shaping.h"

namespace tollwick::embedded {
extern const unsigned char inter_regular[];
extern const std::size_t inter_regular_size;
extern const unsigned char inter_black[];
extern const std::size_t inter_black_size;
}  // namespace tollwick::embedded

namespace tollwick::text {

std::span<const unsigned char> inter_regular_font() {
    return {embedded::inter_regular, embedded::inter_regular_size};
}

std::span<const unsigned char> inter_black_font() {
    return {embedded::inter_black, embedded::inter_black_size};
}

namespace {

// What every size carries: ASCII and the signs the screens' own texts use (middle dot,
// times, hair space, right single quote, ellipsis, single right angle quote, minus, white
// square).
constexpr char32_t screen_signs[] = {0x00B7, 0x00D7, 0x200A, 0x2019, 0x2026, 0x203A, 0x2212, 0x25A1};

// The sizes that show names also show texts from outside (a folder's path, a server's
// message, a typed address): they carry Latin-1 as well.
constexpr char32_t latin1_first = 0x00A0, latin1_end = 0x0100;

// Characters of names below this come from Inter where it has them. The few it has above
// (combining half marks, private-use glyphs) are left to the system's fonts.
constexpr char32_t wide_end = 0x3000;

// A bound for the atlas where the GL driver names none (headless frames).
constexpr int default_max_texture = 8192;

// What shows for a character no font draws: WHITE SQUARE.
constexpr ImWchar missing_glyph = 0x25A1;

// Ranges for ascending characters, as ImGui takes them (pairs, then 0).
std::vector<ImWchar> ranges_of(std::span<const char32_t> characters) {
    std::vector<ImWchar> ranges;
    for (char32_t c : characters) {
        if (!ranges.empty() && ranges.back() + 1u == c) {
            ranges.back() = static_cast<ImWchar>(c);
        } else {
            ranges.push_back(static_cast<ImWchar>(c));
            ranges.push_back(static_cast<ImWchar>(c));
        }
    }
    ranges.push_back(0);
    return ranges;
}

// A face's characters from U+0020 up to `wide_end`, ascending.
std::vector<char32_t> face_characters(std::span<const unsigned char> bytes) {
    const std::optional<Face> face = Face::open(bytes);
    std::vector<char32_t> characters = face ? face->characters(wide_end) : std::vector<char32_t>{};
    characters.erase(characters.begin(), std::lower_bound(characters.begin(), characters.end(), U' '));
    return characters;
}

// The type scale. The sizes that show names carry the names' characters; the big
// figures and the lock title only carry the screens' own characters, which keeps the
// atlas small.
struct Baked {
    float size;
    bool names;
};
constexpr Baked regular_sizes[] = {{10.5f, true}, {11, true}, {11.5f, true}, {12, true},
                                   {12.5f, true}, {13, true}, {14, true},   {15, true}};
constexpr Baked bold_sizes[] = {{10, true},     {10.5f, true}, {11, true},    {11.5f, true}, {12, true},
                                {13, true},     {14, true},    {15, true},    {16, false},   {16.8f, false},
                                {18, false},    {19.2f, false}, {22, false},  {24, false},   {34, false},
                                {40, false},    {56, false},   {64, false}};

constexpr float default_size = 12.5f;

// Pixels per point the fonts are baked for.
float baked_scale = 1;

const char* family_tag(Family f) { return f == Family::Bold ? "bold" : "proportional"; }

// Each Inter face's characters, read from its character map once.
struct InterCharacters {
    std::vector<char32_t> regular = face_characters(inter_regular_font());
    std::vector<char32_t> black = face_characters(inter_black_font());

    bool has(Family family, char32_t c) const {
        const std::vector<char32_t>& face = family == Family::Bold ? black : regular;
        return std::binary_search(face.begin(), face.end(), c);
    }
};

const InterCharacters& inter_characters() {
    static const InterCharacters characters;
    return characters;
}

// The characters of the names in use as drawn, each once, the first names' first.
std::vector<char32_t>& name_characters() {
    static std::vector<char32_t> characters;
    return characters;
}

// Of those, the ones an Inter face lacks, in the same order: what the system's fonts give.
std::vector<char32_t>& system_characters() {
    static std::vector<char32_t> characters;
    return characters;
}

// What one family is baked with: the ranges asked of Inter and of each system face. The
// atlas reads them, and the system fonts' bytes, until it is built.
struct FamilyGlyphs {
    std::vector<ImWchar> fixed;  // the sizes that show no names
    std::vector<ImWchar> names;  // the sizes that show names
    // The system faces for every character they may give, read once a baking, and the
    // ranges each is asked for in the bake at hand.
    std::vector<FallbackFace> faces;
    std::vector<std::vector<ImWchar>> face_ranges;

    // Inter's ranges, and the system faces for the characters of names this face of
    // Inter lacks, whose glyphs are baked at most `largest_pixels` high.
    void prepare(Family family, int largest_pixels) {
        const InterCharacters& inter = inter_characters();
        std::vector<char32_t> own;
        for (char32_t c = 0x20; c < 0x7F; ++c) own.push_back(c);
        own.insert(own.end(), std::begin(screen_signs), std::end(screen_signs));
        std::sort(own.begin(), own.end());
        fixed = ranges_of(own);
        for (char32_t c = latin1_first; c < latin1_end; ++c) own.push_back(c);
        std::vector<char32_t> rest;
        for (char32_t c : name_characters()) (inter.has(family, c) ? own : rest).push_back(c);
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        names = ranges_of(own);
        // What this face of Inter lacks comes from the system font of this weight that has
        // it, else from a regular one (fontconfig's order puts them after).
        const std::span<const char32_t> from_system = system_characters();
        std::vector<char32_t> wanted;
        for (char32_t c : rest)
            if (std::find(from_system.begin(), from_system.end(), c) != from_system.end()) wanted.push_back(c);
        std::sort(wanted.begin(), wanted.end());
        faces = find_fallback_faces(wanted, family == Family::Bold, max_fallback_faces, largest_pixels);
        face_ranges.clear();
    }

    // Asks each system face for its characters among `from_system`.
    void take(std::span<const char32_t> from_system) {
        std::vector<char32_t> taken(from_system.begin(), from_system.end());
        std::sort(taken.begin(), taken.end());
        face_ranges.clear();
        for (const FallbackFace& face : faces) {
            std::vector<char32_t> characters;
            std::set_intersection(face.characters.begin(), face.characters.end(), taken.begin(), taken.end(),
                                  std::back_inserter(characters));
            face_ranges.push_back(ranges_of(characters));
        }
    }

    // Once the atlas is built it reads no font again: the system fonts' bytes go.
    void release(ImFontAtlas* atlas) {
        for (ImFontConfig& cfg : atlas->ConfigData) {
            for (const FallbackFace& face : faces) {
                if (cfg.FontData == face.file->data()) {
                    cfg.FontData = nullptr;
                    cfg.FontDataSize = 0;
                }
            }
        }
        faces.clear();
        face_ranges.clear();
    }
};
FamilyGlyphs& family_glyphs(Family family) {
    static FamilyGlyphs regular, bold;
    return family == Family::Bold ? bold : regular;
}

// Hands the atlas font bytes where they lie. ImGui copies bytes it is told it does not
// own, once for every size, so they are handed as its own and taken back before it could
// free them.
ImFont* add_font_bytes(ImFontAtlas* atlas, ImFontConfig cfg, const unsigned char* bytes, std::size_t size,
                       const ImWchar* ranges) {
    cfg.FontData = const_cast<unsigned char*>(bytes);
    cfg.FontDataSize = static_cast<int>(size);
    cfg.FontDataOwnedByAtlas = true;
    cfg.GlyphRanges = ranges;
    ImFont* font = atlas->AddFont(&cfg);
    atlas->ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

}  // namespace

bool use_names(std::span<const std::string> names) {
    const InterCharacters& inter = inter_characters();
    std::vector<char32_t> drawn_characters, from_system;
    std::vector<bool> seen;
    for (const std::string& in_use : names) {
        const std::string name = drawn_name(in_use);
        // Whole; its first letter alone in capitals, as an avatar shows it; its letters
        // spaced, as the lock screen's heading shows them; and cut short wherever a cut may
        // fall, which leaves an Arabic letter that joined on in another form.
        std::u32string drawn = code_points(
            display_form(name) + display_form(upper_first(name)) +
            display_form(letter_spaced(name)));
        drawn += cut_ends(name);
        for (char32_t c : drawn) {
            // U+FFFD, like any character no font draws, shows as the missing glyph; what
            // every size that shows names carries anyway changes nothing.
            if (c < latin1_end || c == U'\uFFFD' || c > 0xFFFF ||
                std::find(std::begin(screen_signs), std::end(screen_signs), c) != std::end(screen_signs))
                continue;
            if (seen.size() <= c) seen.resize(c + 1);
            if (seen[c]) continue;
            if (!inter.has(Family::Proportional, c) || !inter.has(Family::Bold, c)) {
                if (from_system.size() >= max_fallback_characters) continue;
                from_system.push_back(c);
            }
            seen[c] = true;
            drawn_characters.push_back(c);
        }
    }
    // The same characters in another order bake the same atlas.
    auto same = [](std::vector<char32_t> a, std::vector<char32_t> b) {
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b;
    };
    if (same(drawn_characters, name_characters()) && same(from_system, system_characters())) return false;
    name_characters() = std::move(drawn_characters);
    system_characters() = std::move(from_system);
    return true;
}

std::span<const char32_t> fallback_characters() { return system_characters(); }

const std::vector<std::string>* FontDefinitions::family(std::string_view name) const {
    for (const auto& [key, fonts] : families)
        if (key == name) return &fonts;
    return nullptr;
}

FontDefinitions font_definitions() {
    // 1. ImGui's own definitions: its built-in font serves every family.
    FontDefinitions defs;
    defs.families = {{"proportional", {"default"}}, {"monospace", {"default"}}};
    // 2. "bold" starts as a copy of the proportional list.
    defs.families.emplace_back("bold", *defs.family("proportional"));
    // 3. Each Inter face goes first in its family.
    auto add = [&defs](std::string key, std::span<const unsigned char> bytes, std::string_view family) {
        defs.data.emplace_back(key, bytes);
        for (auto& [name, fonts] : defs.families)
            if (name == family) fonts.insert(fonts.begin(), std::move(key));
    };
    add("inter", inter_regular_font(), "proportional");
    add("inter-black", inter_black_font(), "bold");
    return defs;
}

namespace {

// Inter Black's '@' passes the largest glyph the atlas builder holds (largest_glyph_side)
// from about 310 pixels on (the 64-point figures at 500 %). Larger sizes are baked at this
// height and drawn scaled up.
constexpr float largest_baked_pixels = 300;

// The largest size that shows names, in points: what the system fonts' glyphs are
// checked at.
constexpr float largest_name_size = [] {
    float largest = 0;
    for (const Baked& b : regular_sizes) largest = b.names && b.size > largest ? b.size : largest;
    for (const Baked& b : bold_sizes) largest = b.names && b.size > largest ? b.size : largest;
    return largest;
}();

// Adds both families at `scale` pixels a point, with the first `system_count` characters
// of the system's fonts; the font that stands for the default size.
ImFont* add_fonts(ImFontAtlas* atlas, float scale, std::size_t system_count) {
    const std::span<const char32_t> from_system =
        std::span<const char32_t>(system_characters()).first(std::min(system_count, system_characters().size()));
    ImFont* default_font = nullptr;
    auto add_family = [&](Family family, std::span<const Baked> sizes) {
        FamilyGlyphs& glyphs = family_glyphs(family);
        glyphs.take(from_system);
        const std::span<const unsigned char> inter = family == Family::Bold ? inter_black_font() : inter_regular_font();
        for (const Baked& baked : sizes) {
            ImFontConfig cfg;
            // Glyphs are rasterised at the size they take on screen, so text stays sharp at
            // any scale; sizes elsewhere stay in points. FreeType takes whole pixels: the
            // glyphs of 12.5 points at 100 % are 12 pixels high.
            cfg.SizePixels = std::min(baked.size * scale, largest_baked_pixels);
            std::snprintf(cfg.Name, sizeof cfg.Name, "%s %g", family_tag(family), baked.size);
            // Only characters Inter has are asked of it, so ImGui's own font, next in the
            // family, would add none: it is not baked.
            ImFont* added = add_font_bytes(atlas, cfg, inter.data(), inter.size(),
                                           baked.names ? glyphs.names.data() : glyphs.fixed.data());
            if (family == Family::Proportional && baked.size == default_size) default_font = added;
            // The characters of the names that Inter lacks, from the system's fonts.
            for (std::size_t i = 0; baked.names && i < glyphs.faces.size(); ++i) {
                if (glyphs.face_ranges[i].size() < 2) continue;  // none of its characters this time
                ImFontConfig merged;
                merged.MergeMode = true;
                merged.SizePixels = cfg.SizePixels;
                merged.FontNo = static_cast<int>(glyphs.faces[i].index);
                add_font_bytes(atlas, merged, glyphs.faces[i].file->data(), glyphs.faces[i].file->size(),
                               glyphs.face_ranges[i].data());
            }
        }
    };
    add_family(Family::Proportional, regular_sizes);
    add_family(Family::Bold, bold_sizes);
    return default_font;
}

// Bakes past this many are not tried: the last one stands.
constexpr int max_bakes = 24;

}  // namespace

void install_fonts(float pixels_per_point, int max_texture_size) {
    float scale = std::isfinite(pixels_per_point) && pixels_per_point > 0 ? pixels_per_point : 1.0f;
    const int limit = max_texture_size > 0 ? max_texture_size : default_max_texture;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Rows only as many as the glyphs take, not the next power of two.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    // FreeType reads the fonts and draws the glyphs, with light hinting as desktops do.
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // The system's fonts are read once; bakes that do not fit take fewer of their
    // characters or smaller glyphs.
    const int largest_name_pixels = static_cast<int>(std::min(largest_name_size * scale, largest_baked_pixels));
    family_glyphs(Family::Proportional).prepare(Family::Proportional, largest_name_pixels);
    family_glyphs(Family::Bold).prepare(Family::Bold, largest_name_pixels);
    ImFont* default_font = nullptr;
    int bakes = 0;
    // Whether the atlas at this scale, as wide as `width` (0: as ImGui picks), with the
    // first `count` characters of the system's fonts, fits the driver.
    auto bake = [&](int width, std::size_t count) {
        ++bakes;
        // The default font is the one added for it: fonts are found by their
        // configuration only once the atlas is built, and until then a lookup would give
        // the font of the last frame, which the clearing frees.
        atlas->Clear();
        atlas->TexDesiredWidth = width;
        default_font = add_fonts(atlas, scale, count);
        baked_scale = scale;
        // A character no font draws shows as a white square, which Inter has. ImGui would
        // take U+FFFD, which only a system font has and which stretches the lookup tables
        // of every font that carries it to U+FFFF.
        for (ImFont* f : atlas->Fonts) f->FallbackChar = missing_glyph;
        return atlas->Build() && atlas->TexHeight <= limit && atlas->TexWidth <= limit;
    };
    // Built here, not on the renderer's first frame, to see that the texture fits the GL
    // driver; never empty. One too tall is built again as wide as the driver takes. Past
    // that, the names' characters are left out only where they are what passes the
    // bound: while the screens' own characters alone would not fit, the glyphs are baked
    // smaller (and drawn scaled up), names and all; once those alone fit, the system
    // fonts' characters are halved, the last names' first.
    std::size_t count = system_characters().size();
    bool own_fit = false;  // the screens' own characters alone fit at this scale
    bool fits = bake(0, count) || bake(limit, count);
    while (!fits && bakes < max_bakes) {
        if (count > 0 && !own_fit) own_fit = bake(limit, 0);
        if (count > 0 && own_fit) {
            count /= 2;
        } else {
            scale *= std::max(0.5f, std::sqrt(static_cast<float>(limit) / static_cast<float>(atlas->TexHeight)) * 0.95f);
        }
        fits = bake(limit, count);
    }
    family_glyphs(Family::Proportional).release(atlas);
    family_glyphs(Family::Bold).release(atlas);
    ImGui::GetIO().FontDefault = default_font;
    // ImGui's own text (fields, tooltips) takes its size in points from the font's.
    ImGui::GetIO().FontGlobalScale = 1.0f / scale;
}

float font_scale() { return baked_scale; }

ImFont* font(Family family, float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const char* tag = family_tag(family);
    const std::size_t tag_len = std::strlen(tag);
    ImFont* best = nullptr;
    for (ImFont* f : atlas->Fonts) {
        if (!f->ConfigData || std::strncmp(f->ConfigData->Name, tag, tag_len) != 0 ||
            f->ConfigData->Name[tag_len] != ' ')
            continue;
        const float want = size * baked_scale;
        if (!best || std::fabs(f->FontSize - want) < std::fabs(best->FontSize - want)) best = f;
    }
    return best ? best : ImGui::GetFont();
}

}  // namespace tollwick::text
