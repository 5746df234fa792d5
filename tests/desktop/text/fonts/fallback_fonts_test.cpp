#include "desktop/text/fallback_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/text/font_file.h"
#include "desktop/text/fonts.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

namespace tollwick::text {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";

Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the file where it is, as an interrupted copy over it does: the same file, so
// fontconfig keeps the characters it listed for it.
void rewrite(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t get(const Bytes& b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

void put(Bytes& b, std::size_t at, int width, std::uint32_t v) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) b.at(at + static_cast<std::size_t>(i)) = static_cast<unsigned char>(v);
}

// A table's record in the directory of the face at `start`.
struct Table {
    std::size_t record;
    std::uint32_t offset, length;
};

Table table(const Bytes& font, std::string_view tag, std::size_t start = 0) {
    const std::uint32_t count = get(font, start + 4, 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t record = start + 12 + 16 * i;
        if (std::memcmp(&font.at(record), tag.data(), 4) == 0)
            return {record, get(font, record + 8, 4), get(font, record + 12, 4)};
    }
    ADD_FAILURE() << "no table " << tag;
    return {0, 0, 0};
}

Bytes with(Bytes font, std::string_view tag, int field, std::uint32_t value) {
    put(font, table(font, tag).record + static_cast<std::size_t>(field), 4, value);
    return font;
}

Bytes cut(const Bytes& font, std::size_t size) { return Bytes(font.begin(), font.begin() + static_cast<long>(size)); }

// The font as the one face of a collection: a 'ttcf' header before it, its table
// offsets moved past the header.
Bytes collection(const Bytes& font) {
    Bytes ttc(16);
    put(ttc, 0, 4, 0x74746366);  // 'ttcf'
    put(ttc, 4, 4, 0x00010000);
    put(ttc, 8, 4, 1);
    put(ttc, 12, 4, 16);
    ttc.insert(ttc.end(), font.begin(), font.end());
    for (std::size_t i = 0; i < get(font, 4, 2); ++i) {
        const std::size_t at = 16 + 12 + 16 * i + 8;
        put(ttc, at, 4, get(ttc, at, 4) + 16);
    }
    return ttc;
}

// A new table for `tag` at the end of the font, in place of the one the directory names.
// The file ends with it at a page's end: a read past it leaves a mapping of the file.
Bytes with_table(Bytes font, std::string_view tag, const Bytes& bytes) {
    const Table t = table(font, tag);
    font.resize(((font.size() + bytes.size() + 4095) & ~std::size_t{4095}) - bytes.size());
    put(font, t.record + 8, 4, static_cast<std::uint32_t>(font.size()));
    put(font, t.record + 12, 4, static_cast<std::uint32_t>(bytes.size()));
    font.insert(font.end(), bytes.begin(), bytes.end());
    return font;
}

// A character map table holding one map, for Unicode on Windows (3, 1): the one a reader
// of it takes.
Bytes cmap_of(const Bytes& map) {
    Bytes cmap(12);
    put(cmap, 2, 2, 1);     // one encoding record
    put(cmap, 4, 2, 3);     // Windows
    put(cmap, 6, 2, 1);     // Unicode BMP
    put(cmap, 8, 4, 12);    // its map follows
    cmap.insert(cmap.end(), map.begin(), map.end());
    return cmap;
}

// Hebrew letters: DejaVu Sans and DejaVu Sans Bold draw them.
constexpr char32_t hebrew[] = {0x5D0, 0x5D5, 0x5DC, 0x5DD, 0x5E9};
const std::string hebrew_name = "\u05D0\u05D5\u05DC\u05DD\u05E9";

// A private folder of fonts that fontconfig lists, loaded once for the process: DejaVu
// Sans, which the tests damage, before DejaVu Sans Bold, the next font for its characters.
struct Fonts {
    testing::TempDir dir;
    fs::path damaged = dir.path() / "fonts" / "DejaVuSans.ttf";
    Bytes regular = read(dejavu / "DejaVuSans.ttf");
    Bytes bold = read(dejavu / "DejaVuSans-Bold.ttf");
    std::unique_ptr<testing::EnvVar> config;

    Fonts() {
        fs::create_directories(damaged.parent_path());
        rewrite(damaged, regular);
        rewrite(damaged.parent_path() / "DejaVuSans-Bold.ttf", bold);
        const fs::path conf = dir.path() / "fonts.conf";
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << damaged.parent_path().string()
                            << "</dir><cachedir>" << (dir.path() / "cache").string() << "</cachedir></fontconfig>\n";
        config = std::make_unique<testing::EnvVar>("FONTCONFIG_FILE", conf.c_str());
    }

    // Which font draws how many of the letters: "first 5", "first 4, next 1", ...
    std::string drawn() const {
        std::string out;
        for (const FallbackFace& face : find_fallback_faces(hebrew, false, 4, 15)) {
            const bool next =
                face.file->size() == bold.size() && std::memcmp(face.file->data(), bold.data(), bold.size()) == 0;
            out += (out.empty() ? "" : ", ") + std::string(next ? "next " : "first ") +
                   std::to_string(face.characters.size());
        }
        return out;
    }
};

const Fonts& fonts() {
    static const Fonts f;
    return f;
}

// The Hebrew letters as the regular 15-point font baked for `name` draws them: each
// letter, or 0 where the white square stands in.
std::u32string baked(const std::string& name) {
    ImGuiContext* context = ImGui::CreateContext();
    use_names(std::vector<std::string>{name});
    install_fonts(1);
    std::u32string drawn;
    const ImFont* font = text::font(Family::Proportional, 15);
    for (char32_t c : hebrew) drawn += font->FindGlyphNoFallback(static_cast<ImWchar>(c)) ? c : U'\0';
    ImGui::DestroyContext(context);
    return drawn;
}

// Fonts rewritten in place after fontconfig listed them, as an interrupted copy or a
// file made to crash a font reader leaves them, and needed by a name: the name is drawn
// by the next font where this one's file no longer holds its letters, and nothing is read
// past a file's end (this is what a sanitizer build shows). FreeType passes over tables
// it finds damaged: without a character map it takes the characters from the glyphs'
// names, so where the letters' outlines are whole this font still draws them.
TEST(FallbackFonts, ADamagedFontLeavesItsLettersToTheNextOne) {
    const Fonts& f = fonts();
    const Bytes& regular = f.regular;
    ASSERT_GT(regular.size(), 100000u);
    ASSERT_GT(f.bold.size(), 100000u);
    ASSERT_EQ(f.drawn(), "first 5");  // listed while whole

    const std::size_t size = regular.size();
    const std::size_t directory_end = 12 + 16 * get(regular, 4, 2);
    const Table cmap = table(regular, "cmap");
    const Table maxp = table(regular, "maxp");
    const Table head = table(regular, "head");
    const Table loca = table(regular, "loca");
    const Table glyf = table(regular, "glyf");
    const std::optional<Face> face = Face::open(regular);
    ASSERT_TRUE(face);
    const unsigned alef = face->glyph(0x5D0);
    ASSERT_EQ(get(regular, head.offset + 50, 2), 1u) << "long glyph locations";

    Bytes no_glyphs = regular;  // the character map names glyphs the file lacks
    put(no_glyphs, maxp.offset + 4, 2, 3);
    Bytes more_glyphs = regular;  // more glyphs than the glyph locations hold
    put(more_glyphs, maxp.offset + 4, 2, 0xFFFF);
    Bytes glyph_past = regular;  // the last glyph's outline ends past the outlines
    put(glyph_past, loca.offset + loca.length - 4, 4, 0x7FFFFFFF);
    Bytes map_past = regular;  // every character map lies past its table
    for (std::size_t i = 0; i < get(regular, cmap.offset + 2, 2); ++i)
        put(map_past, cmap.offset + 4 + 8 * i + 4, 4, cmap.length + 64);
    Bytes maps_past = regular;  // the list of character maps runs past its table
    put(maps_past, cmap.offset + 2, 2, 0xFFFF);
    Bytes no_cmap = regular;
    put(no_cmap, cmap.record, 4, 0x636D6170 + 1);  // 'cmaq'
    Bytes no_maxp = regular;
    put(no_maxp, maxp.record, 4, 0x6D617870 + 1);
    Bytes html(300, ' ');
    std::memcpy(html.data(), "<!DOCTYPE html><title>404</title>", 33);
    const Bytes ttc = collection(regular);
    Bytes ttc_empty = ttc;
    put(ttc_empty, 8, 4, 0);
    Bytes ttc_past = ttc;
    put(ttc_past, 12, 4, static_cast<std::uint32_t>(ttc.size() + (1 << 24)));

    // The group of the 32-bit character map that holds the Hebrew letters, its first glyph
    // 2^31 (a negative glyph to a reader that takes it signed).
    Bytes negative_glyph = regular;
    {
        std::size_t map = 0;
        for (std::size_t i = 0; i < get(regular, cmap.offset + 2, 2); ++i) {
            const std::size_t at = cmap.offset + get(regular, cmap.offset + 4 + 8 * i + 4, 4);
            if (get(regular, at, 2) == 12) map = at;
        }
        ASSERT_NE(map, 0u);
        for (std::size_t g = 0; g < get(regular, map + 12, 4); ++g) {
            const std::size_t group = map + 16 + 12 * g;
            if (get(regular, group, 4) <= 0x5D0 && 0x5D0 <= get(regular, group + 4, 4))
                put(negative_glyph, group + 8, 4, 0x80000000);
        }
    }
    Bytes maxp_at_start = regular;  // the glyph count read from the file's own header
    put(maxp_at_start, maxp.record + 8, 4, 0);
    // Format 0 (a byte a character up to 255) claiming 65535 bytes at the file's end.
    Bytes format_0(6 + 256);
    put(format_0, 2, 2, 0xFFFF);
    // Format 4 whose binary search steps 0xFFFE bytes at once, and whose segment takes its
    // glyphs from far past the table.
    Bytes format_4(16 + 8 * 2);
    put(format_4, 0, 2, 4);
    put(format_4, 2, 2, static_cast<std::uint32_t>(format_4.size()));
    put(format_4, 6, 2, 2 * 2);  // two segments
    put(format_4, 8, 2, 4);
    put(format_4, 10, 2, 1);
    put(format_4, 12, 2, 0xFFFE);
    put(format_4, 14, 2, 0x05EA);  // ends: Hebrew, then the closing segment
    put(format_4, 16, 2, 0xFFFF);
    put(format_4, 20, 2, 0x05D0);  // starts
    put(format_4, 22, 2, 0xFFFF);
    put(format_4, 24, 2, 0);       // deltas
    put(format_4, 26, 2, 1);
    put(format_4, 28, 2, 0x7FF0);  // range offsets
    put(format_4, 30, 2, 0);
    // Format 2 (for double-byte encodings): one sub-header that maps nothing.
    Bytes format_2(6 + 512 + 8);
    put(format_2, 0, 2, 2);
    put(format_2, 2, 2, static_cast<std::uint32_t>(format_2.size()));
    // Alef's outline a composite glyph of itself.
    Bytes self_composite = regular;
    {
        const std::size_t at = glyf.offset + get(regular, loca.offset + 4 * alef, 4);
        ASSERT_GE(get(regular, loca.offset + 4 * (alef + 1), 4) - get(regular, loca.offset + 4 * alef, 4), 18u);
        put(self_composite, at, 2, 0xFFFF);  // -1 contours: a composite
        put(self_composite, at + 10, 2, 0x0003);  // word arguments, as x and y offsets
        put(self_composite, at + 12, 2, alef);
        put(self_composite, at + 14, 4, 0);
    }
    // A CFF font ('OTTO') whose outlines are a CFF table of 4 bytes.
    Bytes cff = regular;
    put(cff, 0, 4, 0x4F54544F);
    put(cff, glyf.record, 4, 0x43464620);  // 'CFF '
    put(cff, glyf.record + 12, 4, 4);
    // The ascender and descender 37 units apart: every glyph hundreds of pixels at the
    // names' sizes, more than the atlas builder holds.
    Bytes huge_glyphs = regular;
    put(huge_glyphs, table(regular, "hhea").offset + 4, 2, 30);
    put(huge_glyphs, table(regular, "hhea").offset + 6, 2, static_cast<std::uint16_t>(-7));

    struct Case {
        const char* what;
        Bytes font;
        const char* drawn;
    };
    const Case cases[] = {
        {"whole", regular, "first 5"},
        {"empty", {}, "next 5"},
        {"not a font", html, "next 5"},
        {"its header only", cut(regular, 12), "next 5"},
        {"cut in its table directory", cut(regular, 12 + 16 * 3 + 5), "next 5"},
        {"its table directory only", cut(regular, directory_end), "next 5"},
        {"cut in half", cut(regular, size / 2), "next 5"},
        {"one byte short", cut(regular, size - 1), "first 5"},
        {"a table past the end", with(regular, "cmap", 8, static_cast<std::uint32_t>(size + (1 << 24))), "first 5"},
        {"a table running past the end", with(regular, "cmap", 12, static_cast<std::uint32_t>(size)), "first 5"},
        {"a table wrapping around", with(with(regular, "hmtx", 8, 0xFFFFFFF0), "hmtx", 12, 0x20), "next 5"},
        {"no character map", no_cmap, "first 5"},
        {"no glyph count", no_maxp, "next 5"},
        {"character maps past their table", map_past, "first 5"},
        {"a list of character maps past its table", maps_past, "first 5"},
        {"a character map naming glyphs it lacks", no_glyphs, "next 5"},
        {"fewer glyph locations than glyphs", more_glyphs, "first 5"},
        {"a glyph past the outlines", glyph_past, "first 5"},
        {"a glyph of 2^31 or more in a 32-bit character map", negative_glyph, "next 5"},
        {"the glyph count at the file's start", maxp_at_start, "next 5"},
        {"a character map of format 0 claiming 65535 bytes", with_table(regular, "cmap", cmap_of(format_0)), "first 5"},
        {"a format 4 map stepping past its table", with_table(regular, "cmap", cmap_of(format_4)), "first 5"},
        {"the map in use of format 2", with_table(regular, "cmap", cmap_of(format_2)), "next 5"},
        {"a composite glyph of itself", self_composite, "first 4, next 1"},
        {"a CFF table of 4 bytes", cff, "next 5"},
        {"glyphs larger than the atlas takes", huge_glyphs, "next 5"},
        {"as a collection, whole", ttc, "first 5"},
        {"as a collection of no faces", ttc_empty, "next 5"},
        {"as a collection whose face lies past the end", ttc_past, "next 5"},
        {"as a collection cut in its list of faces", cut(ttc, 14), "next 5"},
        {"whole again", regular, "first 5"},
    };
    const std::u32string all(std::begin(hebrew), std::end(hebrew));
    for (const Case& c : cases) {
        rewrite(f.damaged, c.font);
        EXPECT_EQ(f.drawn(), c.drawn) << c.what;
        EXPECT_EQ(baked(hebrew_name), all) << c.what;
    }
}

// A font file cut short after it was read for the atlas: what was read stays whole.
TEST(FallbackFonts, AFileCutShortAfterItWasReadChangesNothingRead) {
    const Fonts& f = fonts();
    const std::vector<FallbackFace> faces = find_fallback_faces(hebrew, false, 4, 15);
    ASSERT_FALSE(faces.empty());
    rewrite(f.damaged, cut(f.regular, 4096));
    const unsigned char* read = faces.front().file->data();
    EXPECT_EQ(std::accumulate(read, read + faces.front().file->size(), 0ull),
              std::accumulate(f.regular.begin(), f.regular.end(), 0ull));
    rewrite(f.damaged, f.regular);
}

}  // namespace
}  // namespace tollwick::text
