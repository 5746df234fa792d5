// The menu on a small screen at a high scale (a ctest entry of its own sets the screen
// size in XVFB_SCREEN, the scale in TOLLWICK_E2E_DPI and the tray's edge in TRAY_EDGE):
// its height is capped to the screen's less 240 points, it scrolls with the wheel down
// to "Quit Tollwick", and a click there ends the program with status 0.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/desktop.h"

namespace tollwick::e2e {
namespace {

namespace fs = std::filesystem;

int root_height() {
    std::istringstream info(output_of({"xwininfo", "-root"}));
    std::string line;
    while (std::getline(info, line))
        if (auto at = line.find("Height: "); at != std::string::npos) return std::stoi(line.substr(at + 8));
    return 0;
}

TEST(SmallScreen, TheMenuScrollsToQuit) {
    const char* dpi_setting = std::getenv("TOLLWICK_E2E_DPI");
    if (!dpi_setting) GTEST_SKIP() << "runs from its own ctest entry, which sets the screen and its scale";
    const char* screen = std::getenv("XVFB_SCREEN");
    const fs::path dir = fs::path(TOLLWICK_E2E_OUT) / ("SmallScreen." + std::string(screen ? screen : "default"));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    auto path = [&](const std::string& name) { return (dir / name).string(); };

    // The desktop's scale, as a desktop publishes it in the X resources.
    std::ofstream(path("resources")) << "Xft.dpi: " << dpi_setting << "\n";
    output_of({"xrdb", "-nocpp", "-merge", path("resources")});
    const double scale = std::stod(dpi_setting) / 96;
    Process compositor({"xcompmgr"}, "/dev/null");
    ASSERT_TRUE(wait_until([] { return output_of({"xwininfo", "-root", "-tree"}).find("\"panel\"") != std::string::npos; }))
        << "the tray host did not come up";

    const auto program = start_program({TOLLWICK_E2E_PROGRAM, "--data-dir", path("data")}, path("tollwick.log"));
    std::string menu;
    ASSERT_TRUE(wait_until([&] {
        menu = window_of("tollwick");
        return !menu.empty() && mapped(menu) && active_window() == menu;
    })) << "the first launch does not show the menu in front";
    // Capped: the screen's height less 240 points.
    const int capped = static_cast<int>(std::lround(root_height() - 240 * scale));
    EXPECT_TRUE(wait_until([&] { return size_of(menu).second == capped; }, 20s))
        << "the menu is " << size_of(menu).second << " pixels high, not capped at " << capped;
    screenshot(path("capped.png"));

    const auto [width, height] = size_of(menu);
    output_of({"xdotool", "mousemove", "--window", menu, std::to_string(width / 2), std::to_string(height / 2)});
    std::this_thread::sleep_for(300ms);
    output_of({"xdotool", "click", "--repeat", "10", "--delay", "100", "5"});
    std::this_thread::sleep_for(1s);
    screenshot(path("scrolled.png"));

    // Scrolled to its end, the last row ("Quit Tollwick", 24 points high) ends 10 points
    // above the menu's bottom edge.
    click(menu, static_cast<int>(60 * scale), height - static_cast<int>(std::lround(22 * scale)));
    EXPECT_TRUE(wait_until([&] { return program->ended(); }, 20s)) << "a click on the last row did not quit";
    EXPECT_EQ(program->status(), 0);
    if (HasFailure()) std::cerr << "screenshots and logs are in " << dir << "\n";
}

}  // namespace
}  // namespace tollwick::e2e
