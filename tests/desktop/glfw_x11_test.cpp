#include "desktop/glfw_x11.h"

#include <gtest/gtest.h>

namespace tollwick::glfw_x11 {
namespace {

// The desktop's scale as the X resources name it: Xft.dpi over 96, 1 when none is valid.
TEST(DesktopScale, ComesFromXftDpi) {
    struct Case {
        const char* resources;
        float scale;
    };
    const Case cases[] = {
        {"Xft.dpi:\t192\n", 2},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
        {"Xft.dpi: 120", 1.25f},
        {"*dpi:\t192\n", 2},
        {"", 1},
        {"Xcursor.size:\t48\n", 1},
        {"Xft.dpi:\t0\n", 1},
        {"Xft.dpi:\t-96\n", 1},
        {"Xft.dpi:\tlarge\n", 1},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scale_from_resources(c.resources), c.scale) << c.resources;
}

}  // namespace
}  // namespace tollwick::glfw_x11
