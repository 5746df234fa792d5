#include "desktop/views/fallback_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include <fontconfig/fontconfig.h>
#include <stb_truetype.h>

namespace tollwick::fallback_fonts {

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* mapped = MAP_FAILED;
    // A table directory at least; stb_truetype reads offsets from the file unchecked.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 12)
        mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return nullptr;
    return std::shared_ptr<const MappedFile>(
        new MappedFile(static_cast<const unsigned char*>(mapped), static_cast<std::size_t>(st.st_size)));
}

MappedFile::~MappedFile() { ::munmap(const_cast<unsigned char*>(data_), size_); }

namespace {

// Loaded once: reading the font caches takes a moment.
FcConfig* config() {
    static FcConfig* loaded = FcInitLoadConfigAndFonts();
    return loaded;
}

bool outline_font(FcPattern* font) {
    FcBool flag = FcFalse;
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

std::vector<Face> find(std::span<const char32_t> characters, bool bold, std::size_t max_faces) {
    std::vector<Face> faces;
    FcConfig* fc = characters.empty() || max_faces == 0 ? nullptr : config();
    if (!fc) return faces;
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!wanted) return faces;
    FcPatternAddInteger(wanted, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(fc, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(fc, wanted, FcFalse, nullptr, &result);
    FcPatternDestroy(wanted);
    if (!sorted) return faces;

    std::vector<char32_t> left(characters.begin(), characters.end());
    for (int i = 0; i < sorted->nfont && !left.empty() && faces.size() < max_faces; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !outline_font(font))
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        bool any = false;
        for (char32_t c : left) any = any || FcCharSetHasChar(charset, c);
        if (!any) continue;
        Face face{MappedFile::open(reinterpret_cast<const char*>(file)), index, {}};
        if (!face.file) continue;
        // What fontconfig says is checked against the file as the atlas will read it.
        stbtt_fontinfo info{};
        const int offset = stbtt_GetFontOffsetForIndex(face.file->data(), index);
        if (offset < 0 || !stbtt_InitFont(&info, face.file->data(), offset)) continue;
        std::vector<char32_t> rest;
        for (char32_t c : left) {
            const int glyph = FcCharSetHasChar(charset, c) ? stbtt_FindGlyphIndex(&info, static_cast<int>(c)) : 0;
            (glyph != 0 ? face.characters : rest).push_back(c);
        }
        if (face.characters.empty()) continue;
        left = std::move(rest);
        faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
    return faces;
}

}  // namespace tollwick::fallback_fonts
