// Layout: texts measured, wrapped and painted as shaping lays them out, one face at a
// time, and paragraphs of several runs (each its own face, size and colour) that wrap as
// one text: ImGui 1.86 lays out one font per text, so the runs are broken into lines
// here and each piece painted on its own.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "desktop/text/colour.h"
#include "desktop/text/fonts.h"

namespace tollwick::text {

// One run of text with its face, size in points and colour.
struct RichText {
    std::string text;
    Family family = Family::Proportional;
    float size = 12;
    Colour colour = rgb(0x000000);
};

RichText bold_text(std::string_view text, Colour colour, float size);
RichText regular_text(std::string_view text, Colour colour, float size);

// Texts are measured and painted as Shaped lays them out: wrapped in logical order, then
// each line in display order (right-to-left names reversed, Arabic letters joined); the
// text itself is unchanged. Names go in as drawn_name gives them, and into sentences
// isolated (isolate), so the sentence stays left to right.

// Width and height of the text laid out at `wrap_width` (no wrapping when 0).
ImVec2 text_size(const RichText& text, float wrap_width = 0);

// Distance from the top of the text's first line to its baseline.
float baseline(const RichText& text);

// Paints the text with its top-left corner at `pos`.
void paint_text(ImDrawList* painter, ImVec2 pos, const RichText& text, float wrap_width = 0);

// Tests can watch where texts are painted: the probe hears every text, without its
// isolate controls, with its rectangle. None in the program.
using TextProbe = std::function<void(std::string_view text, ImVec2 min, ImVec2 max)>;
void set_text_probe(TextProbe probe);
// Tells the probe, if any, about a text painted some other way.
void report_text(std::string_view text, ImVec2 min, ImVec2 max);

// --- Paragraphs ---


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
ImVec2 paragraph_size(std::span<const RichText> runs, float wrap_width);
void paint_paragraph(ImDrawList* painter, ImVec2 pos, std::span<const RichText> runs, float wrap_width);

}  // namespace tollwick::text
