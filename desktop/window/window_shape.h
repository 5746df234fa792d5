// Rounded corners cut out of the window's own shape (the X Shape extension), for
// desktops where nothing composites the window: the X server then shows its transparent
// corners as the framebuffer holds them, black.
#pragma once

#include <vector>

struct GLFWwindow;

namespace tollwick::window_shape {

// Pixels [left, right) of the rows [top, top + height).
struct Band {
    int top = 0;
    int height = 0;
    int left = 0;
    int right = 0;
};

// The pixels of a width x height rectangle with corners of `radius` pixels, those whose
// centres lie inside it, as bands from the top. The radius is at most half the shorter side.
std::vector<Band> rounded_rect(int width, int height, int radius);

// Gives the window that shape; a radius of 0 makes it a plain rectangle again.
void apply(GLFWwindow* window, int width, int height, int radius);

}  // namespace tollwick::window_shape
