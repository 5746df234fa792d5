#include <cmath>
#include <numbers>
#include <set>

#include <gtest/gtest.h>

#include "desktop/app/ticket.h"
#include "desktop/platform/x11/tray.h"
#include "desktop/text/fonts.h"

namespace tollwick {
namespace {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

void PrintTo(const Rgba& p, std::ostream* os) { *os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")"; }

Rgba at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

Rgba at(const TicketImage& img, std::uint32_t x, std::uint32_t y) { return at(img.rgba, img.width, x, y); }

const std::optional<FontFace>& inter() {
    static const std::optional<FontFace> face = [] {
        auto bytes = text::inter_black_font();
        return FontFace::parse({bytes.begin(), bytes.end()});
    }();
    return face;
}

TEST(Ticket, FontParses) {
    ASSERT_TRUE(inter());
    EXPECT_FALSE(FontFace::parse({}));
    EXPECT_FALSE(FontFace::parse(std::vector<unsigned char>(64, 0x41)));
}

TEST(Ticket, WithoutFontOrTextOnlyTheMark) {
    std::vector<std::uint8_t> mark(39 * 44 * 4, 0);
    rasterize_ticket(mark, 39, 44, 0, 7, 30);
    for (const auto& [font, text] : {std::pair{false, "12"}, std::pair{true, ""}}) {
        const TicketImage img = render_ticket(font ? inter() : std::nullopt, text);
        EXPECT_EQ(img.width, 39u);
        EXPECT_EQ(img.height, 44u);
        EXPECT_EQ(img.rgba, mark);
    }
}

// Inter Black 4.0 as Debian ships it: ascender 2728, descender -680, so s = 26 / 3408;
// advances "0" 2056, "1" 1424, "2" 1820, the missing-glyph glyph 3060.
TEST(Ticket, WidthFollowsTheAdvances) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0", 55},                   // ceil(15.69 + 39)
        {"00", 71},                  // ceil(31.37 + 39)
        {"120", 80},                 // ceil(40.43 + 39)
        {"\xe4\xb8\x80", 63},        // U+4E00 is not in the face: ceil(23.35 + 39)
        {"\xff", 63},                // not UTF-8: one replacement character, also missing
    };
    for (const auto& [text, width] : cases) {
        const TicketImage img = render_ticket(inter(), text);
        EXPECT_EQ(img.width, width) << text;
        EXPECT_EQ(img.height, 44u);
        EXPECT_EQ(img.rgba.size(), std::size_t{width} * 44 * 4);
    }
}

TEST(Ticket, TextIsBlackBesideTheMark) {
    const TicketImage img = render_ticket(inter(), "10");
    const TicketImage mark = render_ticket(std::nullopt, "");
    // Left of x = 34 only the mark; every drawn pixel is black.
    for (std::uint32_t y = 0; y < 44; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const Rgba p = at(img, x, y);
            if (x < 34) {
                EXPECT_EQ(p, at(mark, x, y)) << x << "," << y;
            }
            EXPECT_EQ(p.r | p.g | p.b, 0) << x << "," << y;
        }
    }
    // The stem of "1" is solid; the counter of "0" stays clear.
    EXPECT_EQ(at(img, 40, 20), (Rgba{0, 0, 0, 255}));
    const std::uint32_t zero_middle = 34 + 11 + 8;  // pen after "1" (10.86), half of "0" (7.84)
    EXPECT_EQ(at(img, zero_middle, 20), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(at(img, zero_middle, 21), (Rgba{0, 0, 0, 0}));

    // The ink of the digits is centred on y = 21.
    int top = 44, bottom = -1;
    for (std::uint32_t y = 0; y < 44; ++y) {
        for (std::uint32_t x = 34; x < img.width; ++x) {
            if (at(img, x, y).a > 0) {
                top = std::min(top, static_cast<int>(y));
                bottom = std::max(bottom, static_cast<int>(y));
            }
        }
    }
    EXPECT_NEAR((top + bottom) / 2.0, 21, 1.0) << top << ".." << bottom;
    EXPECT_GT(bottom - top, 14);
}

TEST(Ticket, MarkCoverageComesInSixteenths) {
    const TicketImage img = render_ticket(std::nullopt, "");
    std::set<int> allowed;
    for (int k = 0; k <= 16; ++k) allowed.insert(static_cast<int>(std::lround(k * 255 / 16.0)));
    std::set<int> seen;
    int top = 44, bottom = -1;
    for (std::uint32_t y = 0; y < 44; ++y) {
        for (std::uint32_t x = 0; x < 39; ++x) {
            const Rgba p = at(img, x, y);
            EXPECT_TRUE(allowed.count(p.a)) << p.a;
            EXPECT_EQ(p.r | p.g | p.b, 0);
            seen.insert(p.a);
            if (p.a > 0) {
                top = std::min(top, static_cast<int>(y));
                bottom = std::max(bottom, static_cast<int>(y));
                EXPECT_LT(x, 30u);
            }
        }
    }
    EXPECT_TRUE(seen.count(255));
    EXPECT_TRUE(seen.count(128));  // 8 of 16 samples
    EXPECT_GE(top, 7);
    EXPECT_LE(bottom, 36);
}

// The mark drawn at 256 pixels, where a pixel is about 3.3 units of the ticket's own frame.
class MarkGeometry : public ::testing::Test {
protected:
    static constexpr std::uint32_t side = 256;
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(side * side * 4, 0);

    void SetUp() override { rasterize_ticket(image, side, side, 0x00FF8040, 0, side); }

    // The pixel over a point of the ticket's frame: scaled by 1.22 and turned 10 degrees
    // anticlockwise on screen (y grows downwards) about the centre.
    Rgba frame_point(double fx, double fy) const {
        const double rad = 10.0 * std::numbers::pi / 180.0;
        const double u = (fx - 512) * 1.22, v = (fy - 512) * 1.22;
        const double dx = u * std::cos(rad) + v * std::sin(rad);
        const double dy = -u * std::sin(rad) + v * std::cos(rad);
        const double scale = side / 1024.0;
        return at(image, side, static_cast<std::uint32_t>((dx + 512) * scale),
                  static_cast<std::uint32_t>((dy + 512) * scale));
    }
};

TEST_F(MarkGeometry, SolidWhereTheTicketIs) {
    const std::pair<double, double> solid[] = {
        {400, 512}, {512, 340}, {512, 684}, {200, 400}, {830, 640},  // body, near edges, rounded corners
        {630, 433}, {630, 499}, {610, 400}, {650, 400},             // between and beside the holes
        {250, 512}, {780, 512},                                     // beyond the notches
    };
    for (const auto& [x, y] : solid) EXPECT_EQ(frame_point(x, y), (Rgba{0x40, 0x80, 0xFF, 255})) << x << "," << y;
}

TEST_F(MarkGeometry, ClearInHolesNotchesAndCorners) {
    const std::pair<double, double> clear[] = {
        {630, 400}, {630, 466}, {630, 532}, {630, 598},  // the four holes
        {630, 384}, {630, 614}, {618, 400}, {642, 598},  // near their edges
        {182, 512}, {235, 512}, {842, 512}, {790, 520},  // the notches
        {190, 330}, {835, 695},                          // cut corners
        {512, 310}, {512, 715}, {170, 400}, {855, 600},  // outside
    };
    for (const auto& [x, y] : clear) EXPECT_EQ(frame_point(x, y), (Rgba{0, 0, 0, 0})) << x << "," << y;
}

TEST(Ticket, MarkClipsToTheImage) {
    // The square reaches past the image on three sides: what is inside matches the
    // same part of a whole mark.
    std::vector<std::uint8_t> small(10 * 10 * 4, 0);
    rasterize_ticket(small, 10, 10, 0, -10, 30);
    const TicketImage whole = render_ticket(std::nullopt, "");
    for (std::uint32_t y = 0; y < 10; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) EXPECT_EQ(at(small, 10, x, y), at(whole, x, y + 17)) << x << "," << y;
    }
    EXPECT_EQ(at(small, 10, 9, 9).a, 255);
    // Nothing to draw into, or a square of no size: nothing changes.
    const std::vector<std::uint8_t> before = small;
    rasterize_ticket({}, 0, 0, 0, 7, 30);
    rasterize_ticket(small, 0, 10, 0, 7, 30);
    rasterize_ticket(small, 10, 10, 0, 7, 0);
    rasterize_ticket(small, 10, 10, 0, 7, -30);
    EXPECT_EQ(small, before);
}

TEST(Ticket, BlendPixel) {
    struct Case {
        Rgba before;
        float coverage;
        std::uint32_t colour;
        Rgba after;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 1, 0, {0, 0, 0, 255}},
        {{0, 0, 0, 0}, 0.5f, 0, {0, 0, 0, 128}},                 // 127.5 rounds up
        {{0, 0, 0, 0}, 0.5f, 0x0080FF20, {0x20, 0xFF, 0x80, 128}},  // red in the lowest byte, not premultiplied
        {{0, 0, 0, 0}, 0.5f, 0xFF000000, {0, 0, 0, 128}},        // the top byte is unused
        {{0, 0, 0, 255}, 0.5f, 0, {0, 0, 0, 255}},
        {{255, 255, 255, 255}, 0.5f, 0, {128, 128, 128, 255}},
        {{255, 0, 0, 255}, 0.25f, 0x00FF0000, {191, 0, 64, 255}},  // blue over red
        {{200, 100, 50, 0}, 0.5f, 0x00FF0000, {0, 0, 255, 128}},   // colour under zero alpha does not show
        {{0, 0, 0, 0}, 0, 0x00FFFFFF, {0, 0, 0, 0}},               // nothing covered, nothing written
        {{0, 0, 0, 0}, -1, 0x00FFFFFF, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, NAN, 0x00FFFFFF, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, 3, 0x00FFFFFF, {255, 255, 255, 255}},
        {{10, 20, 30, 40}, 0, 0x00FFFFFF, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px = {static_cast<std::uint8_t>(c.before.r), static_cast<std::uint8_t>(c.before.g),
                                        static_cast<std::uint8_t>(c.before.b), static_cast<std::uint8_t>(c.before.a)};
        blend_pixel(px, 1, 1, 0, 0, c.coverage, c.colour);
        EXPECT_EQ(at(px, 1, 0, 0), c.after) << c.coverage << " " << std::hex << c.colour;
    }
}

TEST(Ticket, BlendPixelSkipsOutsideTheImage) {
    std::vector<std::uint8_t> img(2 * 3 * 4, 7);
    const std::vector<std::uint8_t> before = img;
    const std::pair<std::int64_t, std::int64_t> outside[] = {{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {1LL << 40, 0}};
    for (const auto& [x, y] : outside) blend_pixel(img, 2, 3, x, y, 1, 0);
    EXPECT_EQ(img, before);
    // A buffer shorter than the size it is said to have is not written past.
    blend_pixel(std::span(img).first(4), 2, 3, 1, 2, 1, 0);
    EXPECT_EQ(img, before);
    blend_pixel(img, 2, 3, 1, 2, 1, 0);
    EXPECT_EQ(at(img, 2, 1, 2), (Rgba{0, 0, 0, 255}));
}

// The text's box holds every pixel the text adds to the mark, and no row or column more.
TEST(Ticket, TheTextsBoxIsWhereItDrew) {
    EXPECT_FALSE(render_ticket(inter(), "").text);
    for (const char* text : {"5", "45", "120"}) {
        const TicketImage img = render_ticket(inter(), text);
        const TicketImage mark = render_ticket(std::nullopt, "");
        ASSERT_TRUE(img.text) << text;
        const PixelBox box = *img.text;
        std::uint32_t left = img.width, right = 0, top = img.height, bottom = 0;
        for (std::uint32_t y = 0; y < img.height; ++y) {
            for (std::uint32_t x = 0; x < img.width; ++x) {
                const Rgba before = x < mark.width ? at(mark, x, y) : Rgba{0, 0, 0, 0};
                if (at(img, x, y) == before) continue;
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
        }
        EXPECT_EQ(box, (PixelBox{left, top, right - left, bottom - top})) << text;
    }
}

// The number's height in a slot: the rows where some pixel is at least half covered.
std::uint32_t ink_height(const std::vector<std::uint8_t>& alpha, std::uint32_t width) {
    std::uint32_t first = UINT32_MAX, last = 0;
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        if (alpha[i] < 128) continue;
        const auto row = static_cast<std::uint32_t>(i / width);
        first = std::min(first, row), last = std::max(last, row);
    }
    return first == UINT32_MAX ? 0 : last - first + 1;
}

// A square tray slot (i3bar's, 19 px at 100 %) is narrower than the ticket: the number
// alone fills it as far as it fits, rather than the whole ticket shrunk to a third of its
// height. A slot as wide as the ticket asks for still shows the whole ticket, mark and all.
TEST(Ticket, ASquareSlotShowsTheNumberAsLargeAsItFits) {
    struct Case {
        const char* text;
        std::uint32_t slot;
        std::uint32_t at_least;  // the number's height
    };
    const Case cases[] = {
        {"5", 16, 13}, {"5", 19, 16}, {"5", 24, 20}, {"5", 38, 32},  // the whole ticket shrunk: 6 px at 19
        {"45", 19, 9}, {"45", 38, 19},  // more digits: the slot's width holds them back
        {"120", 19, 7}, {"120", 38, 14},
    };
    for (const Case& c : cases) {
        const TicketImage t = render_ticket(inter(), c.text);
        ASSERT_TRUE(t.text);
        const platform::Rect number{double(t.text->x), double(t.text->y), t.text->width, t.text->height};
        const platform::Image image{t.width, t.height, t.rgba, number};
        const std::vector<std::uint8_t> alpha = platform::x11::slot_alpha(image, c.slot, c.slot);
        EXPECT_GE(ink_height(alpha, c.slot), c.at_least) << c.text << " in a " << c.slot << " px slot";
        // As wide as asked: the whole, the mark at the left too.
        const std::uint32_t wide = platform::x11::icon_width(image, c.slot);
        const std::vector<std::uint8_t> whole = platform::x11::slot_alpha(image, wide, c.slot);
        EXPECT_EQ(whole, platform::x11::fit_alpha(image, wide, c.slot)) << c.text;
    }
}

}  // namespace
}  // namespace tollwick
