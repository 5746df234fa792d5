// A paragraph of several text runs (each its own face, size and colour) that wraps as
// one text: ImGui 1.86 lays out one font per text, so the runs are broken into lines
// here and each piece painted on its own.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/views/theme.h"

namespace tollwick::views {

// Bytes [begin, end) of run `run`, placed at `x` on line `line`.
struct Piece {
    std::size_t run = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    float x = 0;
    std::size_t line = 0;

    bool operator==(const Piece&) const = default;
};

struct Layout {
    std::vector<Piece> pieces;
    std::size_t lines = 0;
    float width = 0;  // the widest line, without the spaces that end it

    bool operator==(const Layout&) const = default;
};

// Width of some bytes of one run.
using Measure = std::function<float(std::size_t run, std::string_view text)>;

// Greedy line breaking at spaces; a word wider than `wrap_width` alone on its line is
// broken between characters. Spaces that end a line take no room.
Layout lay_out(std::span<const std::string_view> runs, float wrap_width, const Measure& measure);

// The paragraph as a label wrapping at `wrap_width`; its size. Lines are as high as the
// largest run.
ImVec2 paragraph_size(std::span<const theme::RichText> runs, float wrap_width);
void paint_paragraph(ImDrawList* painter, ImVec2 pos, std::span<const theme::RichText> runs, float wrap_width);

}  // namespace tollwick::views
