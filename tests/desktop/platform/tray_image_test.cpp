#include "desktop/platform/x11/tray.h"

#include <gtest/gtest.h>

namespace tollwick::platform::x11 {
namespace {

using Alpha = std::vector<std::uint8_t>;

Image image(std::uint32_t w, std::uint32_t h, const Alpha& alpha) {
    Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0), std::nullopt};
    for (std::size_t i = 0; i < alpha.size(); ++i) img.rgba[i * 4 + 3] = alpha[i];
    return img;
}

TEST(TrayImage, ScalesTheAlphaByArea) {
    EXPECT_EQ(fit_alpha(image(2, 2, {0, 255, 255, 255}), 1, 1), Alpha{191});
    EXPECT_EQ(fit_alpha(image(4, 2, {255, 255, 0, 0, 255, 255, 0, 0}), 2, 1), (Alpha{255, 0}));
    // Twice as large: each pixel is repeated.
    EXPECT_EQ(fit_alpha(image(2, 1, {255, 0}), 4, 2), (Alpha{255, 255, 0, 0, 255, 255, 0, 0}));
}

TEST(TrayImage, FitsTheHeightAndCentres) {
    // A ticket 88 wide in a 30 × 22 slot: too wide, so it fits the width, centred.
    Image wide = image(88, 44, Alpha(88 * 44, 255));
    Alpha fitted = fit_alpha(wide, 30, 22);
    EXPECT_EQ(fitted[0], 0);                  // above the image
    EXPECT_EQ(fitted[11 * 30 + 15], 255);     // its middle
    EXPECT_EQ(fitted[21 * 30 + 15], 0);       // below it
    // Narrower than the slot: full height, blank sides.
    Image narrow = image(22, 44, Alpha(22 * 44, 255));
    Alpha centred = fit_alpha(narrow, 22, 22);
    EXPECT_EQ(centred[10 * 22 + 0], 0);
    EXPECT_EQ(centred[10 * 22 + 11], 255);
    EXPECT_EQ(centred[10 * 22 + 21], 0);
}

TEST(TrayImage, UnusableImagesAreBlank) {
    EXPECT_EQ(fit_alpha(Image{}, 3, 1), Alpha(3, 0));
    Image short_data{2, 2, std::vector<std::uint8_t>(4, 255), std::nullopt};
    EXPECT_EQ(fit_alpha(short_data, 2, 1), Alpha(2, 0));
}

TEST(TrayImage, IconWidthKeepsTheAspect) {
    EXPECT_EQ(icon_width(image(60, 44, {}), 22), 30u);
    EXPECT_EQ(icon_width(image(39, 44, {}), 22), 20u);
    EXPECT_EQ(icon_width(image(39, 44, {}), 24), 22u);
    EXPECT_EQ(icon_width(Image{}, 24), 24u);
}

TEST(TrayInk, LuminanceAndContrastFollowTheWcagFormulas) {
    EXPECT_DOUBLE_EQ(relative_luminance({0, 0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(relative_luminance({255, 255, 255}), 1.0);
    EXPECT_NEAR(relative_luminance({0x40, 0x40, 0x40}), 0.0513, 1e-4);
    EXPECT_NEAR(relative_luminance({0, 255, 0}), 0.7152, 1e-9);  // green weighs most
    EXPECT_DOUBLE_EQ(contrast_ratio(0.0, 1.0), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio(1.0, 0.0), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio(0.3, 0.3), 1.0);
}

TEST(TrayInk, StandsOutFromWhatLiesBehind) {
    const Rgb dark{0x40, 0x40, 0x40};
    const Rgb light{0xFF, 0xFF, 0xFF};
    struct Case {
        std::vector<Rgb> behind;
        Rgb ink;
    };
    const Case cases[] = {
        {{{0, 0, 0}}, light},                 // a black panel
        {{{0xFF, 0xFF, 0xFF}}, dark},         // a white one
        {{{0xED, 0xEC, 0xEB}}, dark},         // a light grey theme
        {{{0x20, 0x30, 0x60}}, light},        // dark blue
        {{{0xFF, 0xD0, 0x00}}, dark},         // bright yellow
        {{{0x80, 0x80, 0x80}}, light},        // mid grey: white gives more contrast
        {{{0x60, 0x60, 0x60}}, light},
        {{{0xA0, 0xA0, 0xA0}}, dark},
        // The typical pixel counts, not a few stray ones (another icon, an edge).
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}}, light},
        {{{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}}, dark},
        {{}, dark},  // nothing known
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ink_on(c.behind), c.ink) << "first background " << (c.behind.empty() ? -1 : int(c.behind[0][0]));
    }
}

TEST(TrayInk, EveryPlainBackgroundGetsAtLeastThreeToOne) {
    for (int grey = 0; grey < 256; ++grey) {
        for (const Rgb& bg : {Rgb{std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)},
                              Rgb{std::uint8_t(grey), 0, 0}, Rgb{0, std::uint8_t(grey), 0}, Rgb{0, 0, std::uint8_t(grey)}}) {
            const Rgb ink = ink_on({bg});
            EXPECT_GE(contrast_ratio(relative_luminance(ink), relative_luminance(bg)), 3.0)
                << int(bg[0]) << "," << int(bg[1]) << "," << int(bg[2]);
        }
    }
}

}  // namespace
}  // namespace tollwick::platform::x11
