// The real window: GLFW 3.3 with an OpenGL 3 context, drawn with Dear ImGui 1.86.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "desktop/window/window.h"

namespace tollwick {

// Called once the window exists, with the window and a repaint request that any thread
// may call.
using MakeFrameHandler = std::function<std::unique_ptr<FrameHandler>(AppWindow&, std::function<void()> repaint)>;

// Bakes the screens' fonts into the current Dear ImGui context's atlas for a scale, in
// pixels per point, within the largest texture the GL driver takes.
using BakeFonts = std::function<void(float pixels_per_point, int max_texture_size)>;

// Opens the one window (300 x 320 points, hidden, borderless, not resizable, transparent)
// and runs frames until the handler quits or a close goes through. The fonts are baked
// before the first frame and again whenever the desktop's scale changes. The error is
// GLFW's own description when the window cannot be made.
Result<void, std::string> run_window(const MakeFrameHandler& make, const BakeFonts& bake_fonts);

}  // namespace tollwick
