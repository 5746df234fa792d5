/*
 * Checks the theme's colours and fonts against fixed values and against the running program. It
 * covers premultiplied palette entries and their straight-alpha ImGui form, and the font families
 * and their data. It checks that every character in the screens' own string literals is baked at
 * each size, and that baking at a display scale keeps measured sizes in points. It also checks
 * that baking again between frames leaves ImGui's default font pointing at a live font. The tests
 * that bake make their own ImGui context and restore the previous one at the end, so the shared
 * test context is left as it was.
 */
#include "desktop/views/theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/text/shaping.h"
#include "gui.h"

namespace tollwick::theme {
namespace {

using namespace text;

// Each channel is the straight colour times alpha over 255: 85·217/255 ≈ 72.3 gives 72, 34·217/255
// ≈ 28.9 gives 29, 250·217/255 ≈ 212.7 gives 213.
TEST(Palette, TranslucentColoursArePremultiplied) {
    EXPECT_EQ(ACCENT_PRESSED, (Colour{72, 29, 213, 217}));
    EXPECT_EQ(ACCENT_DISABLED, (Colour{30, 12, 88, 89}));
    EXPECT_EQ(KNOB_SHADOW, (Colour{0, 0, 0, 40}));
    EXPECT_EQ(SEGMENT_HOVER, (Colour{110, 110, 110, 110}));
    // ImGui blends straight alpha: the same colour on screen.
    EXPECT_EQ(im(ACCENT_PRESSED), IM_COL32(85, 34, 250, 217));
    // Converting back divides by alpha, so the premultiplied grey 110 at alpha 110 becomes white
    // at alpha 110.
    EXPECT_EQ(im(SEGMENT_HOVER), IM_COL32(255, 255, 255, 110));
    // A zero alpha packs to zero, with no colour left over.
    EXPECT_EQ(im(Colour{}), 0u);
    EXPECT_EQ(im(ACCENT), IM_COL32(0x55, 0x22, 0xFA, 255));
}

TEST(Fonts, BoldNeverFallsBackToInterRegular) {
    const FontDefinitions defs = font_definitions();
    ASSERT_NE(defs.family("proportional"), nullptr);
    ASSERT_NE(defs.family("bold"), nullptr);
    // Each family names its faces in order, each ending in "default"; bold lists inter-black,
    // never inter.
    EXPECT_EQ(*defs.family("proportional"), (std::vector<std::string>{"inter", "default"}));
    EXPECT_EQ(*defs.family("bold"), (std::vector<std::string>{"inter-black", "default"}));
    EXPECT_EQ(*defs.family("monospace"), (std::vector<std::string>{"default"}));
    // Only two font buffers are registered: the first is the Inter data and must hold more than
    // 100 000 bytes, and the second must be a different buffer, not the same bytes registered
    // twice.
    ASSERT_EQ(defs.data.size(), 2u);
    EXPECT_EQ(defs.data[0].first, "inter");
    EXPECT_GT(defs.data[0].second.size(), 100000u);
    EXPECT_NE(defs.data[0].second.data(), defs.data[1].second.data());
}

// The non-ASCII characters in the string literals of a C++ source, comments left out.
std::u32string literal_characters(const std::string& path) {
    std::ifstream in(path);
    const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u32string found;
    for (std::size_t i = 0; i < src.size(); ++i) {
        // A line comment runs to the newline; a file ending inside one stops the scan.
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
        } else if (src[i] == '\'') {
            // Character literals are skipped so that '"' does not open a string; after a backslash
            // the search starts one character later, so the escaped character is not taken as the
            // closing quote.
            i = src.find('\'', i + 1 + (src[i + 1] == '\\'));
            if (i == std::string::npos) break;
        } else if (src[i] == '"') {
            for (++i; i < src.size() && src[i] != '"'; ++i) {
                if (src[i] == '\\' && src[i + 1] == 'u') {
                    found += static_cast<char32_t>(std::stoul(src.substr(i + 2, 4), nullptr, 16));
                    i += 5;
                } else if (src[i] == '\\') {
                    // Any other escape skips the escaped character, so \" does not end the
                    // literal.
                    ++i;
                } else if (static_cast<unsigned char>(src[i]) >= 0x80) {
                    // A byte of 0x80 or above starts a UTF-8 sequence: its length comes from
                    // first_length over at most four bytes, the sequence is decoded to code
                    // points, and i moves to its last byte.
                    const std::size_t n = text::first_length(std::string_view(src).substr(i, 4));
                    found += text::code_points(src.substr(i, n));
                    i += n - 1;
                }
            }
        }
    }
    return found;
}

// Every character of the screens' own texts is carried by every size, and what only
// names bring is not.
TEST(Fonts, EveryCharacterTheScreensOwnTextsUseIsBaked) {
    testing::Gui gui;
    std::u32string used;
    // unicode.cpp is left out, so characters that appear only in its literals are not required of
    // the fonts.
    for (const auto& dir : {"/desktop/views", "/desktop/app"})
        for (const auto& entry : std::filesystem::directory_iterator(std::string(TOLLWICK_SOURCE_DIR) + dir))
            if (entry.path().extension() == ".cpp" && entry.path().filename() != "unicode.cpp")
                used += literal_characters(entry.path());
    // The right single quotation mark is expected in the screens' texts; finding it shows the
    // directory walk and the parser read real sources, since an empty result would pass every
    // glyph check.
    EXPECT_NE(used.find(U'\u2019'), std::u32string::npos) << "the sources were read";
    for (Family family : {Family::Proportional, Family::Bold})
        for (float size : {10.0f, 12.0f, 12.5f, 15.0f, 16.0f, 24.0f, 40.0f, 64.0f}) {
            const ImFont* f = font(family, size);
            // Printable ASCII, 0x20 to 0x7E, must have a real glyph at each size;
            // FindGlyphNoFallback gives null rather than the fallback glyph when one is missing.
            for (char32_t c = 0x20; c < 0x7F; ++c)
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << static_cast<unsigned>(c) << " at " << size;
            for (char32_t c : used)
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << std::hex << static_cast<unsigned>(c) << std::dec << " at " << size;
        }
    // Cyrillic, Greek and arrows are no screen's own: no name in use, not baked.
    for (ImWchar c : {0x0416, 0x03A9, 0x2192}) EXPECT_EQ(font(Family::Proportional, 12)->FindGlyphNoFallback(c), nullptr);
    // The two families are different faces.
    EXPECT_NE(font(Family::Bold, 12.5f), font(Family::Proportional, 12.5f));
    // A size outside the eight listed still gives a font of exactly that size.
    EXPECT_FLOAT_EQ(font(Family::Bold, 16.8f)->FontSize, 16.8f);
    EXPECT_FLOAT_EQ(font(Family::Bold, 64)->FontSize, 64);
}

// At 2 pixels a point the glyphs are rasterised twice as big, and every size the
// screens see stays in points.
TEST(Fonts, BakedForThePixelsOfTheScreenAndMeasuredInPoints) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    const RichText texts[] = {bold_text("Fare required.", WHITE, 40), regular_text("Open Settings…", INK, 12.5f),
                              bold_text("27", FIGURE, 56)};
    // Installs the fonts at a scale, builds the atlas and returns its height in pixels, which
    // grows when glyphs are rasterised bigger.
    auto bake = [](float scale) {
        install_fonts(scale);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        return h;
    };
    const int height_at_1 = bake(1);
    std::vector<ImVec2> at_1;
    for (const RichText& t : texts) at_1.push_back(text_size(t));
    EXPECT_EQ(font(Family::Bold, 40)->FontSize, 40);

    const int height_at_2 = bake(2);
    EXPECT_EQ(font_scale(), 2);
    // At scale 2 each font is baked at twice its point size, 40 to 80 and 12.5 to 25, and a
    // FontGlobalScale of 0.5 draws them back at their point sizes.
    EXPECT_FLOAT_EQ(font(Family::Bold, 40)->FontSize, 80);
    EXPECT_FLOAT_EQ(font(Family::Proportional, 12.5f)->FontSize, 25);
    EXPECT_FLOAT_EQ(font(Family::Bold, 16.8f)->FontSize, 33.6f);
    EXPECT_GT(height_at_2, height_at_1);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const ImVec2 s = text_size(texts[i]);
        // Glyphs are rasterised in whole pixels: 12.5 points are 12 pixels at 100 %.
        const float whole_pixels = (texts[i].size - std::floor(texts[i].size)) / texts[i].size;
        EXPECT_NEAR(s.x, at_1[i].x, at_1[i].x * (0.02f + whole_pixels)) << texts[i].text;
        EXPECT_NEAR(s.y, at_1[i].y, 0.5f) << texts[i].text;
    }
    // A scale nobody can draw at bakes for 1.
    bake(0);
    // A scale of zero falls back to 1, so sizes are baked at their point size again.
    EXPECT_EQ(font_scale(), 1);
    EXPECT_EQ(font(Family::Bold, 40)->FontSize, 40);
    // The context made here is destroyed and the earlier one made current again.
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(previous);
}

// A change of scale bakes the fonts again between two frames: the default font is one of
// the new fonts, never the last frame's, which the new baking frees.
TEST(Fonts, BakedAgainBetweenFramesTheDefaultIsANewFont) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No ini file is used by this context, and a display size is set because NewFrame needs a
    // positive one.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(300, 300);
    auto frame = [&] {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // The atlas is built before each NewFrame, as it must be after every install_fonts.
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::TextUnformatted("Tollwick");
        ImGui::Render();
    };
    install_fonts(1.5f);
    frame();
    for (float scale : {1.25f, 2.0f}) {
        install_fonts(scale);
        const auto& fonts = io.Fonts->Fonts;
        // Checked before the frame: if FontDefault still pointed at a font the new baking freed,
        // the frame below would draw with freed memory.
        ASSERT_NE(std::find(fonts.begin(), fonts.end(), io.FontDefault), fonts.end()) << scale;
        frame();
        EXPECT_EQ(ImGui::GetFont(), io.FontDefault);
        // The default font is baked at 12.5 points times the scale: 15.625 pixels at 1.25, 25 at
        // 2.
        EXPECT_FLOAT_EQ(io.FontDefault->FontSize, 12.5f * scale);
    }
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(previous);
}

TEST(Text, BoldTextCarriesFamilySizeAndColourEvenWhenEmpty) {
    // Even with an empty string the family, size and colour are kept, so an empty run keeps its
    // style.
    const RichText t = bold_text("", ACCENT, 15);
    EXPECT_EQ(t.family, Family::Bold);
    EXPECT_EQ(t.size, 15);
    EXPECT_EQ(t.colour, ACCENT);
    const std::string owned = "Fare";
    // The std::string and std::string_view forms yield the same text.
    EXPECT_EQ(bold_text(owned, WHITE, 40).text, bold_text(std::string_view(owned), WHITE, 40).text);
}

}  // namespace
}  // namespace tollwick::theme
