// System fonts for the characters of names that the Inter faces lack, found through
// fontconfig and read where they lie on disk.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tollwick::fallback_fonts {

// A font file mapped read-only into memory; unmapped when the last holder lets go.
class MappedFile {
public:
    static std::shared_ptr<const MappedFile> open(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    const unsigned char* data_;
    std::size_t size_;
};

// Whether stb_truetype can read face `index` of a font file without leaving it: its
// header (a collection's too), table directory and every table inside the file; the
// tables it reads there (cmap, head, hhea, hmtx, maxp, and loca with glyf or else CFF)
// long enough for what it reads of them, the glyph locations inside glyf, and the
// character maps it would use inside cmap. stb_truetype takes no length, and a font
// rewritten in place since fontconfig listed it (an interrupted copy, a full disk) is
// still offered for its old characters.
bool sound_face(std::span<const unsigned char> file, int index);

// One face of a system font file, with the asked-for characters it draws.
struct Face {
    std::shared_ptr<const MappedFile> file;
    int index = 0;                     // the face within a collection (.ttc)
    std::vector<char32_t> characters;  // ascending
};

// The faces that draw `characters` (ascending, each once): for each character, the first
// font in the system's order of preference for sans-serif text (bold or regular) that
// has an outline for it, at most `max_faces` of them. Bitmap and colour fonts are
// passed over: the atlas bakes outlines. A character no such font has is left out.
std::vector<Face> find(std::span<const char32_t> characters, bool bold, std::size_t max_faces);

}  // namespace tollwick::fallback_fonts
