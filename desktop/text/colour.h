// The colour a text is painted in: 8-bit RGBA with premultiplied alpha, as the screens'
// palette gives it.
#pragma once

#include <algorithm>
#include <cstdint>

#include <imgui.h>

namespace tollwick::text {

struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    bool operator==(const Colour&) const = default;
};

constexpr Colour rgb(std::uint32_t hex) {
    return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
            255};
}

// Every channel, alpha included, scaled by alpha/255 and rounded.
constexpr Colour with_opacity(Colour c, std::uint8_t alpha) {
    auto scale = [alpha](std::uint8_t v) { return static_cast<std::uint8_t>((v * alpha + 127) / 255); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// The colour at `percent` % opacity: every channel scaled by percent/100 and rounded.
constexpr Colour at(Colour c, unsigned percent) {
    auto scale = [percent](std::uint8_t v) { return static_cast<std::uint8_t>((v * percent + 50) / 100); };
    return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// ImGui blends with straight alpha, so the premultiplied channels are divided back out;
// what lands on screen is the same.
inline ImU32 im(Colour c) {
    if (c.a == 0) return 0;
    auto straight = [&c](std::uint8_t v) {
        return static_cast<unsigned>(std::min(255, (v * 255 + c.a / 2) / c.a));
    };
    return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

}  // namespace tollwick::text
