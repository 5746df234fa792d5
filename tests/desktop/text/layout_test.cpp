#include "desktop/text/layout.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tollwick::text {
namespace {

// One point per byte, so widths can be read off the texts.
Layout lay_out_bytes(std::vector<std::string_view> runs, float wrap) {
    return lay_out(runs, wrap, [](std::size_t, std::string_view s) { return static_cast<float>(s.size()); });
}

TEST(Paragraph, WrapsTwoRunsAsOneText) {
    // "Counting · Kindle" at 100: one line, the label's word and the detail side by side.
    Layout one = lay_out_bytes({"Counting", " · Kindle"}, 100);
    EXPECT_EQ(one.lines, 1u);
    EXPECT_EQ(one.width, 18);  // "·" is two bytes
    ASSERT_FALSE(one.pieces.empty());
    EXPECT_EQ(one.pieces.front(), (Piece{0, 0, 8, 0, 0}));

    // At 12 the detail's last word goes to the second line; the spaces that end the
    // first line take no room.
    Layout two = lay_out_bytes({"Counting", " · Kindle"}, 12);
    EXPECT_EQ(two.lines, 2u);
    EXPECT_EQ(two.width, 11);
    EXPECT_EQ(two.pieces.back(), (Piece{1, 4, 10, 0, 1}));

    // A word cut across runs stays one word.
    Layout joined = lay_out_bytes({"ab", "cd ef"}, 4);
    EXPECT_EQ(joined.lines, 2u);
    EXPECT_EQ(joined.pieces[1], (Piece{1, 0, 2, 2, 0}));
}

TEST(Paragraph, BreaksAWordWiderThanTheLineBetweenCharacters) {
    Layout l = lay_out_bytes({"", "ab WWWWWWWWWW"}, 4);
    // "ab " then the long word in lines of four.
    EXPECT_EQ(l.lines, 4u);
    EXPECT_EQ(l.width, 4);
    // A line narrower than one character still takes one character per line.
    EXPECT_EQ(lay_out_bytes({"", "xyz"}, 0.5f).lines, 3u);
    // Multi-byte characters are never split.
    Layout utf8 = lay_out_bytes({"", "ÜÜÜ"}, 3);
    for (const Piece& p : utf8.pieces) EXPECT_EQ((p.end - p.begin) % 2, 0u);
    EXPECT_EQ(lay_out_bytes({"", ""}, 10).lines, 0u);
}

}  // namespace
}  // namespace tollwick::text
