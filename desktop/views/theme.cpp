#include "desktop/views/theme.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include <stb_truetype.h>

#include "desktop/app/ticket.h"
#include "desktop/views/fallback_fonts.h"
#include "desktop/views/unicode.h"

namespace tollwick::embedded {
extern const unsigned char inter_regular[];
extern const std::size_t inter_regular_size;
}  // namespace tollwick::embedded

namespace tollwick::theme {

namespace {

// What every size carries besides the face's own letters: the punctuation and signs the
// screens use.
constexpr ImWchar narrow_ranges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x2193, 0x2212, 0x2212, 0x25A1, 0x25A1, 0,
};

// The sizes that show names carry every character the face has below U+3000: Latin with
// all its extensions, Greek, Cyrillic, the punctuation and signs. The few it has above
// (combining half marks, private-use glyphs) would stretch every such font's lookup
// tables to U+FFFF, 384 KB each.
constexpr char32_t wide_end = 0x3000;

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

// A face's characters below `wide_end`, ascending.
std::vector<char32_t> face_characters(std::span<const unsigned char> bytes) {
    std::vector<char32_t> characters;
    stbtt_fontinfo info{};
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&info, bytes.data(), offset)) return characters;
    for (char32_t c = 0x20; c < wide_end; ++c)
        if (stbtt_FindGlyphIndex(&info, static_cast<int>(c))) characters.push_back(c);
    return characters;
}

// The type scale. Names can be in any script, so the sizes that show them carry the
// wide ranges; the big figures and the lock title only carry the narrow ones, which
// keeps the atlas small.
struct Baked {
    float size;
    bool wide;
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

TextProbe& probe() {
    static TextProbe p;
    return p;
}

std::span<const unsigned char> inter_regular_font() {
    return {embedded::inter_regular, embedded::inter_regular_size};
}

// Each Inter face's characters, read from its character map once.
struct InterCharacters {
    std::vector<char32_t> regular = face_characters(inter_regular_font());
    std::vector<char32_t> black = face_characters(inter_black_font());
    std::vector<ImWchar> regular_ranges = ranges_of(regular);
    std::vector<ImWchar> black_ranges = ranges_of(black);

    bool both_have(char32_t c) const {
        return std::binary_search(regular.begin(), regular.end(), c) &&
               std::binary_search(black.begin(), black.end(), c);
    }
};

const InterCharacters& inter_characters() {
    static const InterCharacters characters;
    return characters;
}

// The characters of the names in use that Inter lacks, ascending, as last asked for.
std::vector<char32_t>& wanted_characters() {
    static std::vector<char32_t> wanted;
    return wanted;
}

// The system fonts the installed fonts took those characters from, with their ranges:
// the atlas reads both until it is built, so they stay until the next baking.
struct SystemFaces {
    std::vector<fallback_fonts::Face> faces;
    std::vector<std::vector<ImWchar>> ranges;

    void find(std::span<const char32_t> characters, bool bold) {
        faces = fallback_fonts::find(characters, bold, max_fallback_faces);
        ranges.clear();
        for (const fallback_fonts::Face& face : faces) ranges.push_back(ranges_of(face.characters));
    }
};
SystemFaces& system_faces(Family family) {
    static SystemFaces regular, bold;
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

ImU32 im(Colour c) {
    if (c.a == 0) return 0;
    auto straight = [&c](std::uint8_t v) {
        return static_cast<unsigned>(std::min(255, (v * 255 + c.a / 2) / c.a));
    };
    return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

std::span<const ImWchar> wide_glyph_ranges(Family family) {
    const InterCharacters& inter = inter_characters();
    const std::vector<ImWchar>& ranges = family == Family::Bold ? inter.black_ranges : inter.regular_ranges;
    return {ranges.data(), ranges.size()};
}
std::span<const ImWchar> narrow_glyph_ranges() { return {narrow_ranges, std::size(narrow_ranges)}; }

bool use_names(std::span<const std::string> names) {
    const InterCharacters& inter = inter_characters();
    std::vector<char32_t> wanted;
    for (const std::string& name : names) {
        // An avatar shows the first letter alone, in capitals: in Arabic a form of its own.
        const std::string drawn = unicode::display_form(name) + unicode::display_form(unicode::upper_first(name));
        for (char32_t c : unicode::code_points(drawn)) {
            // U+FFFD, like any character no font draws, shows as the missing glyph.
            if (c < 0x20 || c == U'\uFFFD' || inter.both_have(c)) continue;
            const auto at = std::lower_bound(wanted.begin(), wanted.end(), c);
            if (at != wanted.end() && *at == c) continue;
            if (wanted.size() >= max_fallback_characters) break;
            wanted.insert(at, c);
        }
    }
    if (wanted == wanted_characters()) return false;
    wanted_characters() = std::move(wanted);
    return true;
}

std::span<const char32_t> fallback_characters() { return wanted_characters(); }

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

void install_fonts(float pixels_per_point) {
    const float scale = std::isfinite(pixels_per_point) && pixels_per_point > 0 ? pixels_per_point : 1.0f;
    const FontDefinitions defs = font_definitions();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // A renderer builds the atlas on its first frame; one built already (headless
    // frames) is built again with the new fonts.
    const bool was_built = atlas->IsBuilt();
    atlas->Clear();
    // The system fonts for the names' characters, found again: the atlas no longer reads
    // the last ones.
    for (Family family : {Family::Proportional, Family::Bold})
        system_faces(family).find(wanted_characters(), family == Family::Bold);

    // The default font is the one added for it: fonts are found by their configuration
    // only once the atlas is built, and until then a lookup would give the font of the
    // last frame, which the clearing above has freed.
    ImFont* default_font = nullptr;
    auto add_family = [&](Family family, std::span<const Baked> sizes) {
        const std::vector<std::string>& keys = *defs.family(family_tag(family));
        for (const Baked& baked : sizes) {
            bool merge = false;
            for (const std::string& key : keys) {
                ImFontConfig cfg;
                cfg.MergeMode = merge;
                // Glyphs are rasterised at the size they take on screen, so text stays
                // sharp at any scale; sizes elsewhere stay in points.
                cfg.SizePixels = baked.size * scale;
                // One sample a pixel: twice as many would double the atlas and the copy
                // the GL driver keeps of it, for text the eye cannot tell apart.
                cfg.OversampleH = 1;
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s %g", family_tag(family), baked.size);
                ImFont* added = nullptr;
                if (key == "default") {
                    added = atlas->AddFontDefault(&cfg);
                } else {
                    auto it = std::find_if(defs.data.begin(), defs.data.end(),
                                           [&key](const auto& d) { return d.first == key; });
                    added = add_font_bytes(atlas, cfg, it->second.data(), it->second.size(),
                                           baked.wide ? wide_glyph_ranges(family).data() : narrow_ranges);
                }
                if (!merge && family == Family::Proportional && baked.size == default_size) default_font = added;
                merge = true;
            }
            // The characters of the names that Inter lacks, from the system's fonts.
            const SystemFaces& system = system_faces(family);
            for (std::size_t i = 0; baked.wide && i < system.faces.size(); ++i) {
                ImFontConfig cfg;
                cfg.MergeMode = true;
                cfg.SizePixels = baked.size * scale;
                cfg.OversampleH = 1;
                cfg.FontNo = system.faces[i].index;
                add_font_bytes(atlas, cfg, system.faces[i].file->data(), system.faces[i].file->size(),
                               system.ranges[i].data());
            }
        }
    };
    baked_scale = scale;
    add_family(Family::Proportional, regular_sizes);
    add_family(Family::Bold, bold_sizes);
    // A character no font draws shows as a white square, which Inter has. ImGui would
    // take U+FFFD, which only a system font has and which stretches the lookup tables
    // of every font that carries it to U+FFFF.
    for (ImFont* f : atlas->Fonts) f->FallbackChar = missing_glyph;
    // Rows only as many as the glyphs take, not the next power of two. Past 3.5 pixels
    // a point the atlas would outgrow 16384 rows at ImGui's widest choice (4096), more
    // than many GL drivers take in a texture; twice as wide keeps it within them.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    atlas->TexDesiredWidth = scale > 3.5f ? 8192 : 0;
    ImGui::GetIO().FontDefault = default_font;
    // ImGui's own text (fields, tooltips) takes its size in points from the font's.
    ImGui::GetIO().FontGlobalScale = 1.0f / scale;
    if (was_built) atlas->Build();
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

RichText bold_text(std::string_view text, Colour colour, float size) {
    return {std::string(text), Family::Bold, size, colour};
}

RichText regular_text(std::string_view text, Colour colour, float size) {
    return {std::string(text), Family::Proportional, size, colour};
}

namespace {

// The text's lines as drawn: broken in logical order where it wraps at `wrap_width`
// (with ImGui's own rule; 0 breaks only at its line ends), then each put in display
// order, so the words of a wrapped right-to-left name stay in reading order across lines.
std::vector<std::string> drawn_lines(const RichText& text, float wrap_width) {
    const std::shared_ptr<const unicode::Shaped> shaped = unicode::shape(text.text);
    const unicode::Shaped& s = *shaped;
    const ImFont* f = font(text.family, text.size);
    const float scale = f->FontSize > 0 ? text.size / f->FontSize : 1.0f;
    auto character_at = [&s](const char* p) { return s.character_at(static_cast<std::size_t>(p - s.utf8.data())); };
    std::vector<std::string> lines;
    const std::size_t n = s.characters.size();
    for (std::size_t begin = 0; begin <= n;) {
        const std::size_t end = std::min(s.characters.find(U'\n', begin), n);
        // A text that ends with a line break has no line after it.
        if (begin == end && begin == n && !lines.empty()) break;
        if (wrap_width <= 0 || begin == end) {
            lines.push_back(s.display_line(begin, end));
        } else {
            const char* p = s.utf8.data() + s.offsets[begin];
            const char* stop = s.utf8.data() + s.offsets[end];
            while (p < stop) {
                const char* eol = f->CalcWordWrapPositionA(scale, p, stop, wrap_width);
                // Too narrow for anything: one character a line.
                if (eol <= p) eol = p + unicode::first_length(std::string_view(p, static_cast<std::size_t>(stop - p)));
                lines.push_back(s.display_line(character_at(p), character_at(eol)));
                p = eol;
                // Blanks where a line wraps take no line of their own.
                while (p < stop && (*p == ' ' || *p == '\t')) ++p;
            }
        }
        begin = end + 1;
    }
    return lines;
}

float width_of(const ImFont* f, float size, const std::string& line) {
    return f->CalcTextSizeA(size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
}

}  // namespace

ImVec2 text_size(const RichText& text, float wrap_width) {
    const ImFont* f = font(text.family, text.size);
    const std::vector<std::string> lines = drawn_lines(text, wrap_width);
    float width = 0;
    for (const std::string& line : lines) width = std::max(width, width_of(f, text.size, line));
    return {width, std::max(static_cast<float>(lines.size()) * text.size, text.size)};
}

float baseline(const RichText& text) {
    const ImFont* f = font(text.family, text.size);
    return f->FontSize > 0 ? f->Ascent * text.size / f->FontSize : text.size;
}

void paint_text(ImDrawList* painter, ImVec2 pos, const RichText& text, float wrap_width) {
    if (probe()) {
        const ImVec2 s = text_size(text, wrap_width);
        report_text(text.text, pos, ImVec2(pos.x + s.x, pos.y + s.y));
    }
    if (text.text.empty()) return;
    ImFont* f = font(text.family, text.size);
    // Lines outside the clip rectangle are left out, and the glyphs of those inside are
    // clipped on the CPU: a long pasted text would overflow the draw list's 16-bit
    // indices.
    const ImVec2 lo = painter->GetClipRectMin();
    const ImVec2 hi = painter->GetClipRectMax();
    const ImVec4 clip(lo.x, lo.y, hi.x, hi.y);
    float y = pos.y;
    for (const std::string& line : drawn_lines(text, wrap_width)) {
        if (y + text.size >= lo.y && y <= hi.y)
            painter->AddText(f, text.size, ImVec2(pos.x, y), im(text.colour), line.data(), line.data() + line.size(),
                             0, wrap_width > 0 ? &clip : nullptr);
        y += text.size;
    }
}

void set_text_probe(TextProbe p) { probe() = std::move(p); }

void report_text(std::string_view text, ImVec2 min, ImVec2 max) {
    if (probe()) probe()(unicode::without_isolates(text), min, max);
}

}  // namespace tollwick::theme
