// Kept apart from the rest of the window code: Xlib's macros (None, Status, Bool...)
// would clash with our own names.
#include "desktop/window/window_shape.h"

#include <algorithm>
#include <cmath>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace tollwick::window_shape {

std::vector<Band> rounded_rect(int width, int height, int radius) {
    std::vector<Band> bands;
    if (width <= 0 || height <= 0) return bands;
    const double r = std::clamp(radius, 0, std::min(width, height) / 2);
    for (int y = 0; y < height; ++y) {
        // How far the row's centre lies inside a corner's square, up or down.
        const double centre = y + 0.5;
        const double dy = centre < r ? r - centre : centre > height - r ? centre - (height - r) : 0;
        const double inset = dy > 0 ? r - std::sqrt(r * r - dy * dy) : 0;
        // A pixel belongs to the shape when its centre does.
        const int left = std::max(0, static_cast<int>(std::ceil(inset - 0.5)));
        const Band row{y, 1, left, width - left};
        if (!bands.empty() && bands.back().left == left) {
            ++bands.back().height;
        } else {
            bands.push_back(row);
        }
    }
    return bands;
}

void apply(GLFWwindow* window, int width, int height, int radius) {
    Display* display = glfwGetX11Display();
    const ::Window xw = glfwGetX11Window(window);
    int event_base = 0, error_base = 0;
    if (!display || !xw || !XShapeQueryExtension(display, &event_base, &error_base)) return;
    if (radius <= 0) {
        XShapeCombineMask(display, xw, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> rects;
        for (const Band& b : rounded_rect(width, height, radius))
            if (b.right > b.left)
                rects.push_back({static_cast<short>(b.left), static_cast<short>(b.top),
                                 static_cast<unsigned short>(b.right - b.left), static_cast<unsigned short>(b.height)});
        XShapeCombineRectangles(display, xw, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                                ShapeSet, YXBanded);
    }
    XFlush(display);
}

}  // namespace tollwick::window_shape
