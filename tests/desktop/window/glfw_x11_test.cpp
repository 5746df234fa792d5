#include "desktop/window/glfw_x11.h"

#include <gtest/gtest.h>

namespace tollwick::glfw_x11 {
namespace {

// A 1366 x 768 laptop 312 pixels down and a 1920 x 1080 monitor on its right, under
// the panels' struts: each monitor loses only what reaches into it from its own edge.
TEST(WorkArea, EachMonitorLosesWhatItsOwnPanelsKeep) {
    const Box laptop{0, 312, 1366, 768}, big{1366, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::vector<long> strut;
        Box laptop, big;
    };
    const Case cases[] = {
        {"right of the second monitor", {0, 40, 0, 0, 0, 0, 0, 1079, 0, 0, 0, 0}, laptop, {1366, 0, 1880, 1080}},
        // The whole screen's work area would lose this from the second monitor too.
        {"top of the laptop", {0, 0, 352, 0, 0, 0, 0, 0, 0, 1365, 0, 0}, {0, 352, 1366, 728}, big},
        {"bottom of the laptop", {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1365}, {0, 312, 1366, 728}, big},
        {"left of the second monitor, between the two",
         {1406, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0},
         laptop,
         {1406, 0, 1880, 1080}},
        {"left of the laptop", {40, 0, 0, 0, 312, 1079, 0, 0, 0, 0, 0, 0}, {40, 312, 1326, 768}, big},
        {"bottom, the whole edge", {0, 0, 0, 30}, {0, 312, 1366, 738}, {1366, 0, 1920, 1050}},
        {"no strut", {}, laptop, big},
        {"too few values", {0, 0, 30}, laptop, big},
    };
    for (const Case& c : cases) {
        const std::vector<Reserved> kept = reserved_by(c.strut, 3286, 1080);
        EXPECT_EQ(work_area(laptop, kept), c.laptop) << c.name;
        EXPECT_EQ(work_area(big, kept), c.big) << c.name;
    }
    // Panels on every edge of one monitor.
    std::vector<Reserved> kept;
    for (const std::vector<long>& strut : {std::vector<long>{40, 0, 0, 0}, {0, 40, 0, 0}, {0, 0, 30, 0}, {0, 0, 0, 30}})
        for (const Reserved& r : reserved_by(strut, 1920, 1080)) kept.push_back(r);
    EXPECT_EQ(work_area({0, 0, 1920, 1080}, kept), (Box{40, 30, 1840, 1020}));
}

}  // namespace
}  // namespace tollwick::glfw_x11
