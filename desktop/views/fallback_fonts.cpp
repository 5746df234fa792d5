#include "desktop/views/fallback_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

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

// Big-endian numbers at a place the caller has checked.
std::uint32_t u16(std::span<const unsigned char> b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t u32(std::span<const unsigned char> b, std::uint64_t at) {
    return u16(b, at) << 16 | u16(b, at + 2);
}

struct Table {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The character map at `at` inside a cmap table of `length` bytes holds all that
// stbtt_FindGlyphIndex reads of its header and arrays, for the formats it reads.
bool sound_map(std::span<const unsigned char> b, const Table& cmap, std::uint64_t at) {
    const auto inside = [&](std::uint64_t from, std::uint64_t n) { return from <= cmap.length && n <= cmap.length - from; };
    if (!inside(at, 4)) return false;
    const std::uint64_t map = cmap.offset + at;
    switch (u16(b, map)) {
        case 0: return inside(at, 6 + 256);
        case 4: return inside(at, 14) && inside(at, 16 + 4 * std::uint64_t{u16(b, map + 6)});
        case 6: return inside(at, 10) && inside(at, 10 + 2 * std::uint64_t{u16(b, map + 8)});
        case 12:
        case 13: return inside(at, 16) && inside(at, 16 + 12 * std::uint64_t{u32(b, map + 12)});
        default: return true;  // stb_truetype reads no other format's data
    }
}

}  // namespace

bool sound_face(std::span<const unsigned char> b, int index) {
    const std::uint64_t size = b.size();
    const auto inside = [&](std::uint64_t at, std::uint64_t n) { return at <= size && n <= size - at; };
    if (index < 0 || !inside(0, 12)) return false;
    std::uint64_t start = 0;
    if (u32(b, 0) == 0x74746366) {  // 'ttcf': a collection, the faces' offsets after its header
        const auto i = static_cast<std::uint64_t>(index);
        if (i >= u32(b, 8) || !inside(12, 4 * (i + 1))) return false;
        start = u32(b, 12 + 4 * i);
    } else if (index != 0) {
        return false;
    }
    if (!inside(start, 12)) return false;
    const std::uint64_t count = u16(b, start + 4);
    if (!inside(start + 12, 16 * count)) return false;
    // stb_truetype takes the first table of each tag.
    std::optional<Table> cmap, head, hhea, hmtx, maxp, loca, glyf, cff;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t record = start + 12 + 16 * i;
        const Table t{u32(b, record + 8), u32(b, record + 12)};
        if (!inside(t.offset, t.length)) return false;
        const std::string_view tag(reinterpret_cast<const char*>(b.data() + record), 4);
        for (auto [name, slot] : {std::pair{"cmap", &cmap}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx},
                                  {"maxp", &maxp}, {"loca", &loca}, {"glyf", &glyf}, {"CFF ", &cff}})
            if (tag == name && !*slot) *slot = t;
    }
    if (!cmap || !head || !hhea || !hmtx || !maxp || !(glyf ? loca.has_value() : cff.has_value())) return false;
    if (head->length < 54 || hhea->length < 36 || maxp->length < 6 || cmap->length < 4) return false;

    // Each glyph's advance and bearing: the long metrics, then a bearing each for the rest.
    const std::uint64_t glyphs = u16(b, maxp->offset + 4);
    const std::uint64_t long_metrics = u16(b, hhea->offset + 34);
    if (long_metrics == 0) return false;
    if (hmtx->length < 4 * long_metrics + 2 * (glyphs > long_metrics ? glyphs - long_metrics : 0)) return false;

    if (glyf) {
        // A location for each glyph and one past the last, all inside glyf.
        const std::uint32_t format = u16(b, head->offset + 50);
        if (format > 1) return false;
        const std::uint64_t entry = format == 1 ? 4 : 2;
        if (loca->length < entry * (glyphs + 1)) return false;
        for (std::uint64_t g = 0; g <= glyphs; ++g) {
            const std::uint64_t at = loca->offset + entry * g;
            const std::uint64_t place = format == 1 ? u32(b, at) : 2 * std::uint64_t{u16(b, at)};
            if (place > glyf->length) return false;
        }
    }

    // The character maps stb_truetype would use: Unicode ones (platform 0, or platform
    // 3 with encoding 1 or 10).
    const std::uint64_t maps = u16(b, cmap->offset + 2);
    if (cmap->length < 4 + 8 * maps) return false;
    for (std::uint64_t i = 0; i < maps; ++i) {
        const std::uint64_t record = cmap->offset + 4 + 8 * i;
        const std::uint32_t platform = u16(b, record);
        const std::uint32_t encoding = u16(b, record + 2);
        const bool used = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (used && !sound_map(b, *cmap, u32(b, record + 4))) return false;
    }
    return true;
}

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
        if (!sound_face({face.file->data(), face.file->size()}, index)) continue;
        const int offset = stbtt_GetFontOffsetForIndex(face.file->data(), index);
        if (offset < 0 || !stbtt_InitFont(&info, face.file->data(), offset)) continue;
        std::vector<char32_t> rest;
        for (char32_t c : left) {
            const int glyph = FcCharSetHasChar(charset, c) ? stbtt_FindGlyphIndex(&info, static_cast<int>(c)) : 0;
            // A glyph past the count is one the file lacks: its metrics would be read past hmtx.
            (glyph != 0 && glyph < info.numGlyphs ? face.characters : rest).push_back(c);
        }
        if (face.characters.empty()) continue;
        left = std::move(rest);
        faces.push_back(std::move(face));
    }
    FcFontSetDestroy(sorted);
    return faces;
}

}  // namespace tollwick::fallback_fonts
