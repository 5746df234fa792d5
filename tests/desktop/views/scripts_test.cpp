// Names in any script. The sizes that show names carry the letters of the names in use,
// from Inter where it has them; the characters of the names in use that Inter lacks come from a system font
// (DejaVu Sans here), and only those; right-to-left names are drawn in display order
// with Arabic letters joined; what no font draws shows as a white square; and the
// characters taken from system fonts are bounded, so the atlas stays small.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/text/shaping.h"
#include "desktop/views/theme.h"
#include "gui.h"

namespace tollwick::theme {
namespace {

using namespace text;

// The sizes names show at, in each family.
struct NameSize {
    Family family;
    float size;
};
constexpr NameSize name_sizes[] = {{Family::Proportional, 12.5f}, {Family::Proportional, 14},
                                   {Family::Bold, 10},            {Family::Bold, 13},
                                   {Family::Bold, 15}};

// The character a font draws for `c`: its own glyph's, or the one that stands in.
unsigned drawn_as(const ImFont* font, char32_t c) { return font->FindGlyph(static_cast<ImWchar>(c))->Codepoint; }

// The characters of a text as drawn that a font would draw as something else.
std::u32string drawn_otherwise(const ImFont* font, const std::string& text) {
    std::u32string missing;
    for (char32_t c : code_points(display_form(text)))
        if (c != U' ' && drawn_as(font, c) != c) missing.push_back(c);
    return missing;
}

// The characters from `first` up to `end`, in UTF-8 (three bytes each: U+0800 on).
std::string run(char32_t first, char32_t end) {
    std::string text;
    for (char32_t c = first; c < end; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

std::string hex(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) out += std::to_string(static_cast<unsigned>(c)) + " ";
    return out;
}

using Baked = testing::BakedFonts;

TEST(Scripts, LettersInterHasAreBakedWhereTheNamesInUseShow) {
    // Latin Extended-B and Additional, the Cyrillic Supplement, polytonic Greek.
    const std::vector<std::string> names = {"Știri Ţara Đạo Ґанок", "Ǧemal Ơn Ṭhủy", "Ἀθῆναι", "Қазақ Ӯ"};
    {
        // Only the letters of names in use: not the rest of Inter's.
        Baked latin({"Calibre"});
        for (const NameSize& at : name_sizes)
            EXPECT_EQ(drawn_otherwise(font(at.family, at.size), "ŞҚ"), U"ŞҚ") << at.size;
    }
    Baked baked(names);
    EXPECT_TRUE(fallback_characters().empty()) << "all from Inter";
    for (const NameSize& at : name_sizes)
        for (const std::string& name : names)
            EXPECT_EQ(drawn_otherwise(font(at.family, at.size), name), U"")
                << name << " at " << at.size << ": " << hex(drawn_otherwise(font(at.family, at.size), name));
}

TEST(Scripts, CharactersInterLacksComeFromASystemFontForTheNamesInUse) {
    const std::string hebrew_georgian = "עברית ქართ";
    const std::string arabic = "عربي";
    {
        // Latin names take nothing from the system's fonts.
        Baked latin({"Calibre", "Știri"});
        EXPECT_TRUE(fallback_characters().empty());
        EXPECT_NE(drawn_otherwise(font(Family::Proportional, 12.5f), hebrew_georgian), U"");
    }
    Baked baked({hebrew_georgian, arabic});
    for (const NameSize& at : name_sizes)
        for (const std::string& name : {hebrew_georgian, arabic})
            EXPECT_EQ(drawn_otherwise(font(at.family, at.size), name), U"")
                << name << " at " << at.size << ": " << hex(drawn_otherwise(font(at.family, at.size), name));
    // An avatar's letter alone: the isolated ain.
    EXPECT_EQ(drawn_otherwise(font(Family::Bold, 11), "\uFEC9"), U"");
    // Only the names' own characters: not the rest of their scripts. Arabic as drawn: the
    // joined forms, and the forms a cut leaves: ain alone (also an avatar's letter), and
    // beh alone where the name is cut after it.
    EXPECT_EQ(fallback_characters().size(), code_points("עבריתქართ").size() + 4 + 2);
    const ImFont* f = font(Family::Proportional, 12.5f);
    EXPECT_EQ(f->FindGlyphNoFallback(0x05D0), nullptr) << "alef, in no name";
    // The big figures carry no names.
    EXPECT_EQ(font(Family::Bold, 64)->FindGlyphNoFallback(0x05E2), nullptr);
}

TEST(Scripts, TextIsDrawnInDisplayOrderWithArabicLettersJoined) {
    struct Case {
        const char* what;
        std::string text;
        std::string drawn;
    };
    const Case cases[] = {
        {"ASCII as it is", "Kindle 2", "Kindle 2"},
        {"Hebrew right to left", "עברית", "תירבע"},
        {"Hebrew with a number", "עברית 2", "2 תירבע"},
        {"Arabic joined: initial ain, final reh, initial beh, final yeh", "عربي", "\uFEF2\uFE91\uFEAE\uFECB"},
        {"lam and alef as one", "لا", "\uFEFB"},
        {"a Hebrew name in a sentence", "Open עברית now", "Open תירבע now"},
        {"each line on its own", "עב\nab", "בע\nab"},
        {"a letter and its mark as one", "Cafe\u0301", "Caf\u00E9"},
        {"a mark with no composed form stays", "q\u0307", "q\u0307"},
        {"bidi marks and joiners dropped", "a\u200Fb\u200Dc", "abc"},
        {"invalid UTF-8", "a\xFF\xC3", "a\uFFFD\uFFFD"},
        {"past U+FFFF", "Steam \xF0\x9F\x8E\xAE", "Steam \uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_form(c.text), c.drawn) << c.what;
}

// What no font draws (a character unassigned, invalid UTF-8) is a white square, never
// another letter, and never '?', which a name may hold.
TEST(Scripts, WhatNoFontDrawsShowsAsAWhiteSquare) {
    Baked baked({"\xCD\xB8 x\xFF"});
    for (const NameSize& at : name_sizes) {
        const ImFont* f = font(at.family, at.size);
        for (char32_t c : {0x0378, 0xFFFD})
            EXPECT_EQ(drawn_as(f, c), 0x25A1u) << static_cast<unsigned>(c) << " at " << at.size;
        EXPECT_EQ(drawn_as(f, U'?'), static_cast<unsigned>('?'));
    }
}

// Thousands of distinct characters: those of the first names are taken up to the bound,
// the rest show as squares, and the atlas grows by a bounded amount.
TEST(Scripts, CharactersFromSystemFontsAreBounded) {
    int plain_height = 0;
    {
        Baked plain({});
        plain_height = plain.height;
    }
    const std::string hebrew = "עברית";
    const std::string braille = run(0x2800, 0x2900);  // 256 characters DejaVu Sans has
    const std::string cjk = run(0x4E00, 0x4E00 + 3000);
    Baked baked({hebrew, braille, cjk});
    EXPECT_EQ(fallback_characters().size(), max_fallback_characters);
    const ImFont* f = font(Family::Proportional, 12.5f);
    EXPECT_EQ(drawn_otherwise(f, hebrew), U"") << "the first name keeps its characters";
    EXPECT_EQ(drawn_as(f, 0x2800 + 200), 0x2800u + 200);
    EXPECT_EQ(drawn_as(f, 0x28FF), 0x25A1u) << "past the bound";
    EXPECT_EQ(drawn_as(f, 0x4E00 + 10), 0x25A1u);
    // The characters past the bound cost nothing: the atlas is the one for the first
    // names alone.
    Baked first({hebrew, braille});
    EXPECT_EQ(baked.height, first.height);
    EXPECT_GT(baked.height, plain_height);
}

// At 500 % with thousands of Chinese characters in names the atlas stays within what GL
// drivers commonly take (8192 a side), and within a smaller bound the driver names: the
// glyphs are baked smaller while the screens' own characters alone pass the bound, and
// the last names' characters go only where they are what passes it. Never empty.
TEST(Scripts, TheAtlasStaysWithinTheLargestTextureTheDriverTakes) {
    const std::string hebrew = "עברית";
    const std::string cjk = run(0x4E00, 0x4E00 + 3000);
    {
        Baked big({hebrew, cjk}, 5);
        EXPECT_LE(big.width, 8192);
        EXPECT_LE(big.height, 8192);
        EXPECT_FLOAT_EQ(font(Family::Bold, 56)->FontSize, 280) << "full size";
        // Each glyph within the 256 KB (four bytes a pixel) the atlas builder copies it
        // into: the largest figures are baked a little smaller.
        for (const ImFont* f : ImGui::GetIO().Fonts->Fonts)
            for (const ImFontGlyph& g : f->Glyphs)
                EXPECT_LE((g.X1 - g.X0) * (g.Y1 - g.Y0) * 4, 256 * 1024) << f->ConfigData->Name << " " << g.Codepoint;
        EXPECT_NEAR(font(Family::Bold, 64)->FontSize, 300, 20);
    }
    {
        // At 300 % the screens' own characters alone pass 2048: smaller glyphs, and the
        // names keep their characters at that size.
        Baked smaller({hebrew}, 3, 2048);
        EXPECT_LE(smaller.width, 2048);
        EXPECT_LE(smaller.height, 2048);
        EXPECT_LT(font_scale(), 3);
        EXPECT_GT(font_scale(), 2.5f);
        for (const NameSize& at : name_sizes)
            EXPECT_EQ(drawn_otherwise(font(at.family, at.size), hebrew), U"") << at.size;
    }
    int plain_side = 0;
    {
        Baked plain({}, 2);
        plain_side = std::max(plain.width, plain.height);
    }
    {
        // Room for the screens' own characters, not for 256 Chinese ones besides.
        Baked fewer({hebrew, cjk}, 2, plain_side);
        EXPECT_LE(fewer.width, plain_side);
        EXPECT_LE(fewer.height, plain_side);
        EXPECT_FLOAT_EQ(font(Family::Proportional, 12.5f)->FontSize, 25) << "full size";
        EXPECT_EQ(drawn_otherwise(font(Family::Proportional, 12.5f), hebrew), U"") << "the first name keeps its own";
        EXPECT_EQ(drawn_as(font(Family::Proportional, 12.5f), 0x4E00 + 2999), 0x25A1u);
    }
    // Smaller than the screens' own characters take at 500 %: smaller glyphs, measured in
    // points as before.
    const ImVec2 at_1 = [] {
        Baked plain({}, 1);
        return text_size(bold_text("Fare required.", WHITE, 40));
    }();
    Baked small({hebrew}, 5, 1024);
    EXPECT_LE(small.width, 1024);
    EXPECT_LE(small.height, 1024);
    EXPECT_GT(small.width * small.height, 0);
    EXPECT_LT(font(Family::Bold, 40)->FontSize, 200);
    EXPECT_NE(font(Family::Bold, 40)->FindGlyphNoFallback(U'F'), nullptr);
    const ImVec2 at_5 = text_size(bold_text("Fare required.", WHITE, 40));
    EXPECT_NEAR(at_5.x, at_1.x, at_1.x * 0.03f);
}

}  // namespace
}  // namespace tollwick::theme
