#include "desktop/platform/x11/xft_dpi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tollwick::platform::x11 {
namespace {

// Xft.dpi over 96, held to 0.5 - 5; what names no positive number counts as unset.
TEST(XftDpi, GivesAPlausibleScale) {
    struct Case {
        const char* value;
        float scale;
    };
    const Case cases[] = {
        {"96", 1},
        {"192", 2},
        {"144", 1.5f},
        {" 120", 1.25f},
        {"+240", 2.5f},
        {"96.0", 1},
        {"48", 0.5f},
        {"480", 5},
        // Out of range: held to the nearest end.
        {"47", 0.5f},
        {"1e-50", 0.5f},
        {"1e-400", 0.5f},  // too small for a double
        // Too small for a normal double: strtod gives a denormal with ERANGE.
        {"1e-310", 0.5f},
        {"2e-308", 0.5f},
        {"4.9e-324", 0.5f},
        {"481", 5},
        {"10000", 5},
        {"1e9", 5},
        {"1e300", 5},  // a double, but infinite over 96 as a float
        {"1e400", 5},  // too large for a double
        // No positive number: as unset.
        {"", 1},
        {"   ", 1},
        {"abc", 1},
        {"large", 1},
        {"nan", 1},
        {"inf", 1},
        {"-inf", 1},
        {"infinity", 1},
        {"0", 1},
        {"0.0", 1},
        {"-0", 1},
        {"-5", 1},
        {"-96", 1},
        {".", 1},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scale_from_dpi(c.value), c.scale) << '"' << c.value << '"';
}

// One rule says which scale a number of pixels per point means, for the window (which
// reads it as Xft.dpi over 96) and the tray icon (which the App hands the window's):
// zero and negatives read as unset, as they always did for the window, where the tray
// once held them to the smallest scale.
TEST(XftDpi, OneRuleSaysWhatScaleIsPlausible) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        float scale;
    };
    const Case cases[] = {
        {1, 1}, {2, 2}, {0.5, 0.5f}, {0.25, 0.5f}, {50, 5}, {1e300, 5},
        // Where the copies of the rule disagreed.
        {0, 1}, {-0.0, 1}, {-0.25, 1}, {-2, 1}, {-50, 1},
        // No number.
        {inf, 1}, {-inf, 1}, {std::nan(""), 1},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(plausible_scale(c.value), c.scale) << c.value;
        // Xft.dpi names a scale times 96.
        if (std::isfinite(c.value) && std::fabs(c.value) < 1e9) {
            EXPECT_FLOAT_EQ(scale_from_dpi(std::to_string(c.value * 96)), c.scale) << "Xft.dpi " << c.value * 96;
        }
    }
}

// The value comes out of the resources as GLFW would find it.
TEST(XftDpi, IsFoundInTheResources) {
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
        {"Xft.dpi:\n", 1},
        {"Xft.dpi:\t1e300\n", 5},
        {"Xft.dpi:\t1e-310\n", 0.5f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(scale_from_resources(c.resources), c.scale) << c.resources;
}

}  // namespace
}  // namespace tollwick::platform::x11
