#include "desktop/platform/x11/tray.h"

#include <gtest/gtest.h>

namespace tollwick::platform::x11 {
namespace {

using Alpha = std::vector<std::uint8_t>;

Image image(std::uint32_t w, std::uint32_t h, const Alpha& alpha) {
    Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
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
    Image short_data{2, 2, std::vector<std::uint8_t>(4, 255)};
    EXPECT_EQ(fit_alpha(short_data, 2, 1), Alpha(2, 0));
}

TEST(TrayImage, IconWidthKeepsTheAspect) {
    EXPECT_EQ(icon_width(image(60, 44, {}), 22), 30u);
    EXPECT_EQ(icon_width(image(39, 44, {}), 22), 20u);
    EXPECT_EQ(icon_width(image(39, 44, {}), 24), 22u);
    EXPECT_EQ(icon_width(Image{}, 24), 24u);
}

}  // namespace
}  // namespace tollwick::platform::x11
