/*
 * Draws the tray ticket: a ticket shape tilted ten degrees, sampled sixteen times a pixel into a
 * transparent RGBA buffer, then the number laid over it glyph by glyph with FreeType. The image is
 * the mark's width plus the text's width, and without a parsed FontFace only the mark is drawn.
 * Both layers go through blend_pixel, which composites colour 0 over what is there. The box around
 * the drawn text is returned alongside the pixels.
 */
#include "desktop/app/ticket.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include "desktop/text/font_file.h"
#include "desktop/text/shaping.h"

namespace tollwick {

// Held by a shared pointer, so copies of a FontFace share one face and the bytes it reads.
struct FontFace::Impl {
    std::vector<unsigned char> bytes;  // `face` reads these
    std::optional<text::Face> face;
    int ascender = 0;  // in font units
    int descender = 0;
};

namespace {

// The image's width with no text; any text adds its own width to it.
constexpr std::uint32_t no_font_width = 39;
constexpr int text_height = 26;
constexpr float text_left = 34;
constexpr float text_middle = 21;
constexpr float mark_offset = 7;
constexpr float mark_size = 30;

}  // namespace

// Gives nothing for bytes that do not open, a face without outlines, a zero or negative
// ascender-to-descender span, or a failed pixel size.
std::optional<FontFace> FontFace::parse(std::vector<unsigned char> bytes) {
    auto impl = std::make_shared<Impl>();
    impl->bytes = std::move(bytes);
    impl->face = text::Face::open(impl->bytes);
    if (!impl->face || !FT_IS_SCALABLE(impl->face->ft())) return std::nullopt;
    impl->ascender = impl->face->ft()->ascender;
    impl->descender = impl->face->ft()->descender;
    // Glyphs are drawn text_height pixels from the ascender to the descender.
    if (impl->ascender - impl->descender <= 0 || !impl->face->set_pixel_height(text_height)) return std::nullopt;
    return FontFace(std::move(impl));
}

namespace {

// ceil, saturated into the unsigned 32-bit range (NaN gives 0).
std::uint32_t ceil_u32(float v) {
    const float c = std::ceil(v);
    if (!(c > 0)) return 0;
    if (c >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(c);
}

bool inside_ticket(float x, float y) {
    // Rounded rectangle: within 64 of the inner rectangle.
    const float ex = std::max({246.0f - x, 0.0f, x - 778.0f});
    const float ey = std::max({386.0f - y, 0.0f, y - 638.0f});
    if (ex * ex + ey * ey > 64.0f * 64.0f) return false;
    // Notches cut from the middle of the short sides.
    for (const float cx : {182.0f, 842.0f}) {
        const float nx = x - cx, ny = y - 512.0f;
        if (nx * nx + ny * ny <= 58.0f * 58.0f) return false;
    }
    // Perforation: four holes of 34 x 40, one every 66.
    if (std::fabs(x - 630.0f) < 17.0f && y >= 380.0f && y < 644.0f && std::fmod(y - 380.0f, 66.0f) < 40.0f) {
        return false;
    }
    return true;
}

// Pixels a font unit.
float text_scale(const FontFace::Impl& f) {
    // With an ascender of 800 and a descender of -200, 26 / 1000 gives 0.026 pixels a unit.
    return static_cast<float>(text_height) / static_cast<float>(f.ascender - f.descender);
}

// 0, the missing-glyph glyph, when the face has none for the character.
unsigned glyph_of(const FontFace::Impl& f, char32_t c) { return f.face->glyph(c); }

// In font units, as designed: the pen keeps its fractions of a pixel.
float advance_of(const FontFace::Impl& f, unsigned glyph) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(f.face->ft(), glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    return static_cast<float>(advance);
}

float text_width(const FontFace::Impl& f, std::string_view text) {
    const float s = text_scale(f);
    float sum = 0;
    for (char32_t c : text::code_points(text)) sum += advance_of(f, glyph_of(f, c)) * s;
    return sum;
}

// No kerning: each glyph starts where the previous one's advance ended. The baseline is
// on a whole pixel, where light hinting puts the glyphs' horizontal edges.
void draw_text(const FontFace::Impl& f, std::string_view text, TicketImage& image) {
    // The box starts inside out, so the first drawn pixel sets it, and a text that draws nothing
    // leaves image.text empty.
    std::int64_t left = image.width, top = image.height, right = 0, bottom = 0;
    const float s = text_scale(f);
    // Centres the ascender-to-descender span on text_middle: ascender 800, descender -200 at 0.026
    // gives 21 + 7.8, rounded to a baseline of 29.
    const float oy = std::round(text_middle + static_cast<float>(f.ascender + f.descender) * s / 2);
    FT_Face face = f.face->ft();
    float pen = text_left;
    for (char32_t c : text::code_points(text)) {
        const unsigned g = glyph_of(f, c);
        // The pen moves on before the glyph loads, so a glyph that fails or has no outline still
        // takes its space; the fraction is shifted in 1/64-pixel units, FreeType's 26.6 fixed
        // point.
        const float ox = std::floor(pen);
        const float shift = pen - ox;
        pen += advance_of(f, g) * s;
        if (FT_Load_Glyph(face, g, text::glyph_load_flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE ||
            face->glyph->outline.n_contours <= 0)
            continue;
        // The outline at its fraction of a pixel from a whole-pixel origin.
        FT_Outline_Translate(&face->glyph->outline, static_cast<FT_Pos>(std::lround(shift * 64)), 0);
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const std::int64_t x = static_cast<std::int64_t>(ox) + face->glyph->bitmap_left + col;
                const std::int64_t y = static_cast<std::int64_t>(oy) - face->glyph->bitmap_top + row;
                // Empty coverage and anything outside the image are skipped, and neither widens
                // the text box.
                if (line[col] == 0 || x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
                blend_pixel(image.rgba, image.width, image.height, x, y, line[col] / 255.0f, 0);
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
        }
    }
    if (right > left && bottom > top)
        image.text = PixelBox{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                              static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace

TicketImage render_ticket(const std::optional<FontFace>& font, std::string_view text) {
    TicketImage image;
    // Text 20.3 pixels wide gives ceil(59.3) = 60 pixels.
    image.width = font && !text.empty() ? ceil_u32(text_width(font->impl(), text) + no_font_width) : no_font_width;
    image.height = ticket_height;
    image.rgba.assign(std::size_t{image.width} * image.height * 4, 0);
    rasterize_ticket(image.rgba, image.width, image.height, 0, mark_offset, mark_size);
    if (font) draw_text(font->impl(), text, image);
    return image;
}

// Each pixel's 16 samples are scaled so `size` pixels span the 1024-unit design square, moved down
// by `offset`, turned ten degrees about its centre and shrunk by 1.22; the share inside the ticket
// is the coverage.
void rasterize_ticket(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height,
                      std::uint32_t colour, float offset, float size) {
    if (width == 0 || height == 0 || !(size > 0)) return;  // a square of no size draws nothing
    constexpr float cos10 = 0.9848077f, sin10 = 0.17364818f;
    constexpr float steps[] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (std::uint32_t i = 0; i < height; ++i) {
        for (std::uint32_t j = 0; j < width; ++j) {
            int inside = 0;
            for (const float fy : steps) {
                for (const float fx : steps) {
                    // At column 0, sample 0.125, size 30: 0.125 × 34.13 - 512 = -507.7, near the
                    // square's left edge.
                    const float dx = (static_cast<float>(j) + fx) * 1024.0f / size - 512.0f;
                    const float dy = (static_cast<float>(i) + fy - offset) * 1024.0f / size - 512.0f;
                    const float x = (dx * cos10 - dy * sin10) / 1.22f + 512.0f;
                    const float y = (dx * sin10 + dy * cos10) / 1.22f + 512.0f;
                    if (inside_ticket(x, y)) ++inside;
                }
            }
            if (inside > 0) blend_pixel(image, width, height, j, i, std::min(inside / 16.0f, 1.0f), colour);
        }
    }
}

// Straight-alpha "over": byte k of `colour` (0 lowest) goes to channel k, weighted by the coverage
// against the existing alpha.
void blend_pixel(std::span<std::uint8_t> image, std::uint32_t width, std::uint32_t height, std::int64_t x,
                 std::int64_t y, float coverage, std::uint32_t colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    if (at + 4 > image.size()) return;  // a buffer shorter than width x height is never written past
    const float a = coverage > 0 ? std::min(coverage, 1.0f) : 0.0f;  // NaN counts as no coverage
    const float d = image[at + 3] / 255.0f;
    // Over a clear pixel, coverage 0.5 gives alpha 0.5 and the colour unmixed: src × 0.5 / 0.5.
    const float out = (1 - a) * d + a;
    // Only no coverage over a clear pixel lands here, which leaves it untouched.
    if (out <= 0) return;
    for (int k = 0; k < 3; ++k) {
        const float src = static_cast<float>((colour >> (8 * k)) & 0xFF);
        const float c = (image[at + k] * d * (1 - a) + src * a) / out;
        image[at + k] = static_cast<std::uint8_t>(std::min(std::round(c), 255.0f));
    }
    image[at + 3] = static_cast<std::uint8_t>(std::clamp(std::round(out * 255), 0.0f, 255.0f));
}

}  // namespace tollwick
