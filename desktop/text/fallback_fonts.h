// System fonts for the characters of names that the Inter faces lack, found through
// fontconfig and read through FreeType.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "desktop/text/font_file.h"

namespace tollwick::text {

// One face of a system font file, with the asked-for characters it draws.
struct FallbackFace {
    FileBytes file;                    // the whole file, as it was read
    long index = 0;                    // the face within a collection, as fontconfig names it
    std::vector<char32_t> characters;  // ascending
};

// The faces that draw `characters` (ascending, each once): for each character, the first
// font in the system's order of preference for sans-serif text (bold or regular) whose
// file, read now, has an outline for it that the atlas can hold at `largest_pixels` (its
// largest size). Fontconfig lists a font with the characters it had when it was listed,
// so a file damaged or rewritten since is read again here. Bitmap and colour fonts are
// passed over: the atlas bakes outlines. At most `max_faces`; a character no such font
// has is left out.
std::vector<FallbackFace> find_fallback_faces(std::span<const char32_t> characters, bool bold, std::size_t max_faces,
                                              int largest_pixels);

}  // namespace tollwick::text
