#include "desktop/views/fallback_fonts.h"

#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/env_var.h"
#include "support/temp_dir.h"

namespace tollwick::fallback_fonts {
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

// Hebrew letters: DejaVu Sans and DejaVu Sans Bold draw them.
constexpr char32_t hebrew[] = {0x5D0, 0x5D5, 0x5DC, 0x5DD, 0x5E9};

// Fonts rewritten in place after fontconfig listed them, whole, are skipped for the next
// font in the order of preference, which then draws their characters; none is read past
// its end (this is what a sanitizer build shows).
TEST(FallbackFonts, ADamagedFontIsSkippedForTheNextOne) {
    testing::TempDir dir;
    const fs::path fonts = dir.path() / "fonts";
    fs::create_directories(fonts);
    const Bytes regular = read(dejavu / "DejaVuSans.ttf");
    const Bytes bold = read(dejavu / "DejaVuSans-Bold.ttf");
    ASSERT_GT(regular.size(), 100000u);
    ASSERT_GT(bold.size(), 100000u);
    // Asked for regular text, the regular face comes first, then the bold one.
    const fs::path damaged = fonts / "DejaVuSans.ttf";
    rewrite(damaged, regular);
    rewrite(fonts / "DejaVuSans-Bold.ttf", bold);
    const fs::path conf = dir.path() / "fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << fonts.string() << "</dir><cachedir>"
                        << (dir.path() / "cache").string() << "</cachedir></fontconfig>\n";
    testing::EnvVar config("FONTCONFIG_FILE", conf.c_str());

    // Which font drew how many of the letters.
    auto drawn = [&] {
        std::string out;
        for (const Face& face : find(hebrew, false, 4)) {
            const bool next = face.file->size() == bold.size() && std::memcmp(face.file->data(), bold.data(), bold.size()) == 0;
            out += (out.empty() ? "" : ", ") + std::string(next ? "next " : "first ") + std::to_string(face.characters.size());
        }
        return out;
    };
    ASSERT_EQ(drawn(), "first 5");  // listed while whole

    const std::size_t size = regular.size();
    const std::size_t directory_end = 12 + 16 * get(regular, 4, 2);
    const Table cmap = table(regular, "cmap");
    const Table maxp = table(regular, "maxp");
    const Table head = table(regular, "head");
    const Table loca = table(regular, "loca");
    Bytes no_glyphs = regular;  // the character map names glyphs the file lacks
    put(no_glyphs, maxp.offset + 4, 2, 3);
    Bytes more_glyphs = regular;  // more glyphs than the glyph locations hold
    put(more_glyphs, maxp.offset + 4, 2, 0xFFFF);
    Bytes glyph_past = regular;  // the last glyph's outline ends past the outlines
    const std::size_t loca_entry = get(regular, head.offset + 50, 2) ? 4 : 2;
    put(glyph_past, loca.offset + loca.length - loca_entry, static_cast<int>(loca_entry),
        loca_entry == 4 ? 0x7FFFFFFF : 0xFFFF);
    Bytes map_past = regular;  // every character map lies past its table
    for (std::size_t i = 0; i < get(regular, cmap.offset + 2, 2); ++i)
        put(map_past, cmap.offset + 4 + 8 * i + 4, 4, cmap.length + 64);
    Bytes maps_past = regular;  // the list of character maps runs past its table
    put(maps_past, cmap.offset + 2, 2, 0xFFFF);
    Bytes no_cmap = regular;
    put(no_cmap, table(regular, "cmap").record, 4, 0x636D6170 + 1);  // 'cmaq'
    Bytes no_maxp = regular;
    put(no_maxp, table(regular, "maxp").record, 4, 0x6D617870 + 1);
    Bytes html(300, ' ');
    std::memcpy(html.data(), "<!DOCTYPE html><title>404</title>", 33);
    const Bytes ttc = collection(regular);
    Bytes ttc_empty = ttc;
    put(ttc_empty, 8, 4, 0);
    Bytes ttc_past = ttc;
    put(ttc_past, 12, 4, static_cast<std::uint32_t>(ttc.size() + (1 << 24)));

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
        {"one byte short", cut(regular, size - 1), "next 5"},
        {"a table past the end", with(regular, "cmap", 8, static_cast<std::uint32_t>(size + (1 << 24))), "next 5"},
        {"a table running past the end", with(regular, "cmap", 12, static_cast<std::uint32_t>(size)), "next 5"},
        {"a table wrapping around", with(with(regular, "hmtx", 8, 0xFFFFFFF0), "hmtx", 12, 0x20), "next 5"},
        {"no character map", no_cmap, "next 5"},
        {"no glyph count", no_maxp, "next 5"},
        {"character maps past their table", map_past, "next 5"},
        {"a list of character maps past its table", maps_past, "next 5"},
        {"a character map naming glyphs it lacks", no_glyphs, "next 5"},
        {"fewer glyph locations than glyphs", more_glyphs, "next 5"},
        {"a glyph past the outlines", glyph_past, "next 5"},
        {"as a collection, whole", ttc, "first 5"},
        {"as a collection of no faces", ttc_empty, "next 5"},
        {"as a collection whose face lies past the end", ttc_past, "next 5"},
        {"as a collection cut in its list of faces", cut(ttc, 14), "next 5"},
        {"whole again", regular, "first 5"},
    };
    for (const Case& c : cases) {
        rewrite(damaged, c.font);
        EXPECT_EQ(drawn(), c.drawn) << c.what;
    }
}

// Every face of the system's fonts that stb_truetype opens passes, each face of a
// collection too: the check passes over no sound font.
TEST(FallbackFonts, EverySystemFontIsSound) {
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator("/usr/share/fonts")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".ttf" && ext != ".otf" && ext != ".ttc") continue;
        const Bytes font = read(entry.path());
        const bool is_collection = font.size() >= 12 && std::memcmp(font.data(), "ttcf", 4) == 0;
        const int faces = is_collection ? static_cast<int>(get(font, 8, 4)) : 1;
        for (int i = 0; i < faces; ++i) {
            stbtt_fontinfo info{};
            const int offset = stbtt_GetFontOffsetForIndex(font.data(), i);
            if (offset < 0 || !stbtt_InitFont(&info, font.data(), offset)) continue;  // colour or bitmap only
            EXPECT_TRUE(sound_face(font, i)) << entry.path() << " face " << i;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tollwick::fallback_fonts
