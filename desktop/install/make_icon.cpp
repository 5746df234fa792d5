// Draws the program's icon for the applications menu: the ticket mark in yellow on a
// violet disc, the colours of the settings screen's badge. The build runs it once per
// icon size and installs the PNGs into the hicolor icon theme.
//   tollwick_icon SIZE OUTPUT.png
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "desktop/app/ticket.h"

namespace {

// Red in the lowest byte, as the ticket code takes colours.
constexpr std::uint32_t violet = 0xFA2255;  // #5522FA
constexpr std::uint32_t yellow = 0x4DE1FF;  // #FFE14D

std::vector<std::uint8_t> draw_icon(std::uint32_t size) {
    std::vector<std::uint8_t> image(std::size_t{size} * size * 4, 0);
    // The disc, edge pixels covered in part.
    const float r = size / 2.0f;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const float d = std::hypot(x + 0.5f - r, y + 0.5f - r);
            tollwick::blend_pixel(image, size, size, x, y, r - d + 0.5f, violet);
        }
    }
    // The mark, inset by 4/34 of the size as on the badge: drawn alone, then laid on.
    const auto inset = static_cast<std::uint32_t>(std::lround(size * 4.0 / 34.0));
    const std::uint32_t inner = size - 2 * inset;
    std::vector<std::uint8_t> mark(std::size_t{inner} * inner * 4, 0);
    tollwick::rasterize_ticket(mark, inner, inner, yellow, 0, static_cast<float>(inner));
    for (std::uint32_t y = 0; y < inner; ++y) {
        for (std::uint32_t x = 0; x < inner; ++x) {
            const std::uint8_t a = mark[(std::size_t{y} * inner + x) * 4 + 3];
            if (a > 0) tollwick::blend_pixel(image, size, size, x + inset, y + inset, a / 255.0f, yellow);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const long size = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "usage: tollwick_icon SIZE(16..1024) OUTPUT.png\n");
        return 2;
    }
    const auto side = static_cast<std::uint32_t>(size);
    const std::vector<std::uint8_t> image = draw_icon(side);
    if (!stbi_write_png(argv[2], static_cast<int>(side), static_cast<int>(side), 4, image.data(),
                        static_cast<int>(side) * 4)) {
        std::fprintf(stderr, "tollwick_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
