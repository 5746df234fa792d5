// Font files read through FreeType, the one font reader of the program: it bounds its
// reads of any file (cut short, rewritten, made up), limits how deep composite glyphs
// nest, and is the reader the font atlas is baked with.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace tollwick::text {

// A font file's bytes, read into memory: a file cut short after it was read changes
// nothing here, where a mapping of it would raise SIGBUS.
using FileBytes = std::shared_ptr<const std::vector<unsigned char>>;
// None when the path names no regular file that can be read.
FileBytes read_font_file(const std::string& path);

// How glyphs are loaded wherever they are drawn, as the atlas builder loads them with
// light hinting: outlines only, snapped to the pixel grid vertically only, as desktops
// draw text by default.
extern const int glyph_load_flags;

// The side of the largest glyph bitmap the atlas builder holds: Dear ImGui 1.86's
// FreeType builder copies each glyph into buffers of 256 KB, four bytes a pixel, without
// checking that it fits.
inline constexpr int largest_glyph_side = 256;

// One face of a font file in memory, opened as the atlas builder opens it (with its
// Unicode character map). The bytes must outlive it.
class Face {
public:
    // `index` as fontconfig gives it: the face within a collection, a named instance of
    // a variable font in the upper 16 bits. None when FreeType cannot open it so.
    static std::optional<Face> open(std::span<const unsigned char> bytes, long index = 0);

    Face(Face&&) noexcept;
    Face& operator=(Face&&) noexcept;
    ~Face();

    // The glyph of `c`; 0 when the face has none (FreeType returns none past the glyph
    // count).
    unsigned glyph(char32_t c) const;
    // The characters below `end` the face has a glyph for, ascending.
    std::vector<char32_t> characters(char32_t end) const;
    // Sets the size as the atlas builder does: `pixels` from the ascender to the
    // descender. False when the face's metrics give no size.
    bool set_pixel_height(int pixels);
    // Whether `glyph` loads as the atlas builder loads it, at the size set, as an outline
    // whose bitmap fits within `side` pixels each way.
    bool loads_within(unsigned glyph, int side) const;

    FT_FaceRec_* ft() const { return face_; }

private:
    Face(FT_LibraryRec_* library, FT_FaceRec_* face) : library_(library), face_(face) {}
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
};

}  // namespace tollwick::text
