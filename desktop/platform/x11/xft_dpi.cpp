#include "desktop/platform/x11/xft_dpi.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xresource.h>

namespace tollwick::platform::x11 {

float plausible_scale(double pixels_per_point) {
    if (!(std::isfinite(pixels_per_point) && pixels_per_point > 0)) return 1;
    return static_cast<float>(std::clamp(pixels_per_point, double{min_scale}, double{max_scale}));
}

float scale_from_dpi(std::string_view value) {
    const std::string text(value);
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return 1;
    if (*p == '+') ++p;
    // Only digits make a number: strtod would also take "inf" and "nan".
    const bool digit = std::isdigit(static_cast<unsigned char>(p[0])) ||
                       (p[0] == '.' && std::isdigit(static_cast<unsigned char>(p[1])));
    if (!digit) return 1;
    errno = 0;
    double dpi = std::strtod(p, nullptr);
    // ERANGE means too large (infinity) or too small for a normal double (zero or a
    // denormal, still positive): both are held to the range like any other.
    if (errno == ERANGE) dpi = std::isinf(dpi) ? DBL_MAX : DBL_MIN;
    return plausible_scale(dpi / 96);
}

float scale_from_resources(const std::string& resources) {
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources.c_str());
    if (!db) return 1;
    float scale = 1;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && type && std::strcmp(type, "String") == 0 &&
        value.addr)
        scale = scale_from_dpi(value.addr);
    XrmDestroyDatabase(db);
    return scale;
}

}  // namespace tollwick::platform::x11
