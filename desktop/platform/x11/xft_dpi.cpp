#include "desktop/platform/x11/xft_dpi.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xresource.h>

namespace tollwick::platform::x11 {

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
    const double dpi = std::strtod(p, nullptr);
    // A positive number too small for a double comes back as 0 with ERANGE, one too
    // large as infinity: both are held to the range like any other.
    if (dpi == 0 && errno != ERANGE) return 1;
    return static_cast<float>(std::clamp(dpi / 96, double{min_scale}, double{max_scale}));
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
