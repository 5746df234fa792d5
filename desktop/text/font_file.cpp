/*
 * Reads font files wholly into shared memory buffers and wraps one FreeType face opened from such
 * bytes. Each Face has its own library, and both are freed together when it dies. Open selects the
 * Unicode map; the caller then sets a pixel height before loads_within measures glyph outlines,
 * while glyph and characters look up the map.
 */
#include "desktop/text/font_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace tollwick::text {

FileBytes read_font_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    // Only a regular file is read; anything else, or a failed stat, yields none.
    bool read_all = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (read_all) {
        // The size is a first guess: the file may change while it is read.
        bytes->resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        for (;;) {
            // A full buffer grows by 65536 bytes, so a file longer than stat said is still read
            // whole; an empty file grows to 65536 bytes, reads 0 at once and ends as an empty but
            // valid result.
            if (got == bytes->size()) bytes->resize(got + 65536);
            const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // End of file succeeds; a read error fails the whole read.
                read_all = n == 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        bytes->resize(got);
    }
    ::close(fd);
    return read_all ? FileBytes(std::move(bytes)) : nullptr;
}

const int glyph_load_flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT;

std::optional<Face> Face::open(std::span<const unsigned char> bytes, long index) {
    FT_Library library = nullptr;
    if (index < 0 || FT_Init_FreeType(&library) != 0) return std::nullopt;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &face) != 0) {
        FT_Done_FreeType(library);
        return std::nullopt;
    }
    // Wrapped before the map is chosen so that a failure returns through its destructor, freeing
    // both face and library.
    Face opened(library, face);
    // The atlas builder refuses to build at all when a face has no Unicode map.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return std::nullopt;
    return opened;
}

Face::Face(Face&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)), face_(std::exchange(other.face_, nullptr)) {}

Face& Face::operator=(Face&& other) noexcept {
    // The old handles go to other and are freed when it is destroyed.
    std::swap(library_, other.library_);
    std::swap(face_, other.face_);
    return *this;
}

Face::~Face() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
}

unsigned Face::glyph(char32_t c) const { return FT_Get_Char_Index(face_, c); }

std::vector<char32_t> Face::characters(char32_t end) const {
    std::vector<char32_t> found;
    FT_UInt glyph = 0;
    // FreeType walks the map in ascending code order; glyph 0 marks its end.
    for (FT_ULong c = FT_Get_First_Char(face_, &glyph); glyph != 0 && c < end; c = FT_Get_Next_Char(face_, c, &glyph))
        found.push_back(static_cast<char32_t>(c));
    return found;
}

bool Face::set_pixel_height(int pixels) {
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    // In 26.6 fixed point: 12 pixels is 768.
    request.height = static_cast<FT_Long>(pixels) * 64;
    return pixels > 0 && FT_Request_Size(face_, &request) == 0;
}

bool Face::loads_within(unsigned glyph, int side) const {
    if (FT_Load_Glyph(face_, glyph, glyph_load_flags) != 0 || face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    FT_BBox box{};
    FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    // In 26.6 pixels; the bitmap takes every pixel the box touches, and one more.
    const long limit = 64L * (side - 2);
    return box.xMax - box.xMin <= limit && box.yMax - box.yMin <= limit;
}

}  // namespace tollwick::text
