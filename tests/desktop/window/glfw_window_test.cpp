#include "desktop/window/glfw_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tollwick {
namespace {

// Without an X server no window is made: GLFW's reason comes back as a value, and
// neither the handler nor the fonts are asked for.
TEST(RunWindow, WithoutADisplayGivesTheReason) {
    const char* was = std::getenv("DISPLAY");
    const std::optional<std::string> display = was ? std::optional<std::string>(was) : std::nullopt;
    ::unsetenv("DISPLAY");
    bool made = false, baked = false;
    auto ran = run_window(
        [&](AppWindow&, std::function<void()>) -> std::unique_ptr<FrameHandler> {
            made = true;
            return nullptr;
        },
        [&](float, int) { baked = true; });
    if (display) ::setenv("DISPLAY", display->c_str(), 1);
    ASSERT_FALSE(ran);
    EXPECT_NE(ran.error().find("DISPLAY"), std::string::npos) << ran.error();
    EXPECT_FALSE(made);
    EXPECT_FALSE(baked);
}

}  // namespace
}  // namespace tollwick
