/*
 * Finds system outline fonts for characters: fontconfig ranks the sans-serif fonts of the asked
 * weight, and each in turn is tried while characters remain and fewer than max_faces are found. A
 * font is read afresh and opened with FreeType only when its listed character set covers some
 * remaining character. The characters whose glyphs then load within the atlas bound go to that
 * face and leave the remaining list, so each character goes to the first font that draws it.
 */
#include "desktop/text/fallback_fonts.h"

#include <string_view>
#include <utility>

#include <fontconfig/fontconfig.h>

namespace tollwick::text {

namespace {

// Loaded once: reading the font caches takes a moment.
FcConfig* config() {
    static FcConfig* loaded = FcInitLoadConfigAndFonts();
    return loaded;
}

bool outline_font(FcPattern* font) {
    FcBool flag = FcFalse;
    // A property the font does not list passes; only an explicit non-scalable or colour flag
    // rejects it.
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &flag) == FcResultMatch && !flag) return false;
    if (FcPatternGetBool(font, FC_COLOR, 0, &flag) == FcResultMatch && flag) return false;
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch) {
        const std::string_view f(reinterpret_cast<const char*>(format));
        if (f != "TrueType" && f != "CFF") return false;
    }
    return true;
}

}  // namespace

std::vector<FallbackFace> find_fallback_faces(std::span<const char32_t> characters, bool bold, std::size_t max_faces,
                                              int largest_pixels) {
    std::vector<FallbackFace> faces;
    // No characters, or no room for a face, returns empty before the font caches are loaded.
    FcConfig* fc = characters.empty() || max_faces == 0 ? nullptr : config();
    if (!fc) return faces;
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!wanted) return faces;
    FcPatternAddInteger(wanted, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(fc, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    // Untrimmed, so fonts whose coverage earlier ones already hold stay in the order and may still
    // serve characters those failed to draw.
    FcFontSet* sorted = FcFontSort(fc, wanted, FcFalse, nullptr, &result);
    FcPatternDestroy(wanted);
    if (!sorted) return faces;

    std::vector<char32_t> left(characters.begin(), characters.end());
    for (int i = 0; i < sorted->nfont && !left.empty() && faces.size() < max_faces; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* path = nullptr;
        FcCharSet* charset = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !outline_font(font))
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        bool any = false;
        // Fontconfig's listed set screens fonts before any file is read.
        for (char32_t c : left) any = any || FcCharSetHasChar(charset, c);
        if (!any) continue;
        FallbackFace face{read_font_file(reinterpret_cast<const char*>(path)), index, {}};
        if (!face.file) continue;
        std::optional<Face> read = Face::open(*face.file, index);
        if (!read || !read->set_pixel_height(largest_pixels)) continue;
        std::vector<char32_t> rest;
        for (char32_t c : left) {
            // A character needs both the listed set and the file as read now; lacking either
            // leaves it for later fonts.
            const unsigned glyph = FcCharSetHasChar(charset, c) ? read->glyph(c) : 0;
            // A damaged font's glyph may be any size.
            const bool drawn = glyph != 0 && read->loads_within(glyph, largest_glyph_side);
            (drawn ? face.characters : rest).push_back(c);
        }
        if (face.characters.empty()) continue;
        left = std::move(rest);
        faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
    return faces;
}

}  // namespace tollwick::text
