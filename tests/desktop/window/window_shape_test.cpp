#include "desktop/window/window_shape.h"

#include <gtest/gtest.h>

namespace tollwick::window_shape {
namespace {

bool inside(const std::vector<Band>& bands, int x, int y) {
    for (const Band& b : bands)
        if (y >= b.top && y < b.top + b.height) return x >= b.left && x < b.right;
    return false;
}

TEST(RoundedRect, KeepsThePixelsWhoseCentresLieInside) {
    struct Case {
        int width, height, radius;
        int x, y;
        bool kept;
    };
    const Case cases[] = {
        {600, 400, 24, 0, 0, false},      // every corner pixel goes
        {600, 400, 24, 599, 0, false},
        {600, 400, 24, 0, 399, false},
        {600, 400, 24, 599, 399, false},
        {600, 400, 24, 4, 4, false},      // 4 in on the diagonal: outside a 24-pixel corner
        {300, 200, 12, 4, 4, true},       // and inside a 12-pixel one
        {600, 400, 24, 24, 0, true},      // the straight edges stay whole
        {600, 400, 24, 0, 24, true},
        {600, 400, 24, 575, 399, true},
        {300, 200, 12, 8, 0, false},      // the first row starts 9 pixels in
        {300, 200, 12, 9, 0, true},
        {300, 200, 12, 290, 0, true},
        {300, 200, 12, 291, 0, false},
        {300, 200, 0, 0, 0, true},        // no radius: the whole rectangle
        {300, 200, 0, 299, 199, true},
        {20, 10, 50, 10, 0, true},        // the radius is at most half the shorter side
        {20, 10, 50, 0, 5, true},
        {20, 10, 50, 0, 0, false},
    };
    for (const Case& c : cases) {
        const auto bands = rounded_rect(c.width, c.height, c.radius);
        EXPECT_EQ(inside(bands, c.x, c.y), c.kept)
            << c.width << "x" << c.height << " r" << c.radius << " at " << c.x << "," << c.y;
    }
}

// Bands cover every row once, top to bottom, each symmetric, the bottom mirroring the top.
TEST(RoundedRect, BandsAreOrderedAndSymmetric) {
    for (int radius : {0, 1, 12, 24, 28, 100}) {
        const auto bands = rounded_rect(600, 57, radius);
        int next = 0;
        for (const Band& b : bands) {
            EXPECT_EQ(b.top, next);
            EXPECT_GT(b.height, 0);
            EXPECT_EQ(b.right, 600 - b.left);
            next = b.top + b.height;
        }
        EXPECT_EQ(next, 57) << radius;
        for (int y = 0; y < 57; ++y)
            for (int x : {0, 3, 9, 20})
                EXPECT_EQ(inside(bands, x, y), inside(bands, x, 56 - y)) << radius << " " << x << "," << y;
    }
    EXPECT_TRUE(rounded_rect(0, 10, 4).empty());
}

}  // namespace
}  // namespace tollwick::window_shape
