/*
 * Breaks a paragraph of differently styled runs into lines and paints it. The runs are shaped
 * together as one text by ShapedRuns. lay_out splits the resulting per-run texts into words and
 * places them greedily, measuring each piece with its run's own face and size. paragraph_size
 * reads only the layout's width and line count. paint_paragraph uses the pieces only to find each
 * line's logical character range; it then paints that range in display order in stretches of one
 * run, measuring as it goes rather than using the pieces' x.
 */
#include "desktop/views/paragraph.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>

#include "desktop/views/unicode.h"

namespace tollwick::views {

namespace {

// A word: the bytes up to the next space, possibly across runs, then its spaces.
struct Word {
    // Letters of the word, several pieces when the word runs on from one run into the next. This
    // is empty when spaces come with no letters before them, as at the text's start or at the
    // start of a run that follows spaces.
    std::vector<Piece> body;
    std::vector<Piece> spaces;
};

// Example: runs "ab" and "cd ef" give two words. The first has body (0, 0..2) and (1, 0..2) and
// spaces (1, 2..3); the second has body (1, 3..5). A run that starts with spaces while a word is
// open hands those spaces to that word.
std::vector<Word> words(std::span<const std::string_view> runs) {
    std::vector<Word> out;
    bool open = false;  // the last word has no spaces yet and may go on in the next run
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::string_view text = runs[r];
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t word_end = std::min(text.find(' ', i), text.size());
            // find gives npos past the last space or letter; min turns both searches into the
            // run's size.
            const std::size_t space_end = std::min(text.find_first_not_of(' ', word_end), text.size());
            if (!open) out.emplace_back();
            if (word_end > i) out.back().body.push_back({r, i, word_end, 0, 0});
            if (space_end > word_end) out.back().spaces.push_back({r, word_end, space_end, 0, 0});
            // Only a word that reached the run's end with no spaces stays open, so the next run's
            // first letters extend it.
            open = space_end == word_end;
            i = space_end;
        }
    }
    return out;
}

// Width of s on one line in run r's face and size: the max width is unbounded and the wrap width
// is 0.
float measure_rich(std::span<const theme::RichText> runs, std::size_t r, std::string_view s) {
    const theme::RichText& run = runs[r];
    return theme::font(run.family, run.size)->CalcTextSizeA(run.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

// The runs shaped as one text (so a sentence split across faces keeps one direction),
// and each run's part of it, in logical order.
struct ShapedRuns {
    std::shared_ptr<const unicode::Shaped> shaped;
    std::vector<std::string_view> texts;
    std::vector<std::size_t> first;  // each run's first character; one more: the end

    // Takes, for each run, the shaped characters tagged with its index, walking them in order;
    // this relies on each run's characters being contiguous and in run order. Each run's text is
    // cut from the shaped UTF-8, so lay_out's byte offsets refer to that text.
    explicit ShapedRuns(std::span<const theme::RichText> runs) {
        std::vector<std::string_view> logical;
        for (const theme::RichText& run : runs) logical.push_back(run.text);
        shaped = unicode::shape(logical);
        const unicode::Shaped& s = *shaped;
        std::size_t c = 0;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            first.push_back(c);
            while (c < s.characters.size() && s.runs[c] == r) ++c;
            texts.push_back(std::string_view(s.utf8).substr(s.offsets[first.back()], s.offsets[c] - s.offsets[first.back()]));
        }
        first.push_back(c);
    }

    // The character at byte `at` of run `run`.
    std::size_t character(std::size_t run, std::size_t at) const {
        // Run-relative byte to whole-text byte through the run's first character's offset; at
        // equal to the run's length lands on the next run's first byte.
        return shaped->character_at(shaped->offsets[first[run]] + at);
    }
};

float line_height(std::span<const theme::RichText> runs) {
    float h = 0;
    for (const theme::RichText& run : runs) h = std::max(h, run.size);
    return h;
}

}  // namespace

Layout lay_out(std::span<const std::string_view> runs, float wrap_width, const Measure& measure) {
    Layout out;
    float x = 0;
    std::size_t line = 0;
    bool any = false;
    auto width_of = [&](const Piece& p) { return measure(p.run, runs[p.run].substr(p.begin, p.end - p.begin)); };
    auto place = [&](Piece p, float w) {
        p.x = x;
        p.line = line;
        out.pieces.push_back(p);
        x += w;
        any = true;
    };
    auto new_line = [&] {
        x = 0;
        ++line;
    };
    for (const Word& word : words(runs)) {
        float body = 0;
        for (const Piece& p : word.body) body += width_of(p);
        // Only a line that already holds something is broken here, so an over-wide word starts at
        // x = 0 before being split below.
        if (x > 0 && x + body > wrap_width) new_line();
        if (body <= wrap_width || word.body.empty()) {
            for (const Piece& p : word.body) place(p, width_of(p));
        } else {
            // Too wide for any line: break between characters.
            for (const Piece& p : word.body) {
                std::size_t i = p.begin;
                while (i < p.end) {
                    std::size_t j = i;
                    float w = 0;
                    while (j < p.end) {
                        const std::string_view rest = runs[p.run].substr(j, p.end - j);
                        const std::size_t n = unicode::first_length(rest);
                        const float cw = measure(p.run, rest.substr(0, n));
                        // x > 0 || j > i keeps at least one character on a fresh line even when it
                        // alone exceeds the width, so the loop always advances. On a line that
                        // already holds text, a character that does not fit ends the line with
                        // nothing placed.
                        if (x + w + cw > wrap_width && (x > 0 || j > i)) break;
                        w += cw;
                        j += n;
                    }
                    if (j > i) place({p.run, i, j, 0, 0}, w);
                    out.width = std::max(out.width, x);
                    // A piece that ends where it still fits leaves x as is, so the word's next
                    // piece goes on from there.
                    if (j < p.end) new_line();
                    i = j;
                }
            }
        }
        // The spaces after a word end the line's measured width when they end the line.
        out.width = std::max(out.width, x);
        for (const Piece& p : word.spaces) place(p, width_of(p));
    }
    // Empty runs place no piece and give 0 lines.
    out.lines = any ? line + 1 : 0;
    return out;
}

ImVec2 paragraph_size(std::span<const theme::RichText> runs, float wrap_width) {
    const ShapedRuns shaped(runs);
    const Layout l =
        lay_out(shaped.texts, wrap_width, [&](std::size_t r, std::string_view s) { return measure_rich(runs, r, s); });
    // A paragraph with 0 lines is still given one line's height.
    return {l.width, static_cast<float>(std::max<std::size_t>(l.lines, 1)) * line_height(runs)};
}

void paint_paragraph(ImDrawList* painter, ImVec2 pos, std::span<const theme::RichText> runs, float wrap_width) {
    const ShapedRuns shaped(runs);
    const unicode::Shaped& s = *shaped.shaped;
    const Layout l =
        lay_out(shaped.texts, wrap_width, [&](std::size_t r, std::string_view t) { return measure_rich(runs, r, t); });
    const float lh = line_height(runs);
    std::string whole;
    // The reported text is the runs' own texts joined; the box is the layout's width by the
    // painted height.
    for (const theme::RichText& run : runs) whole += run.text;
    theme::report_text(whole, pos,
                       ImVec2(pos.x + l.width, pos.y + static_cast<float>(std::max<std::size_t>(l.lines, 1)) * lh));
    // Each line is broken in logical order, then put in display order: its characters
    // from left to right, painted in stretches of one run.
    for (std::size_t line = 0; line < l.lines; ++line) {
        // Starting begin at the text's end and end at 0 lets min and max narrow to the line's
        // first and past-the-end characters, spaces included.
        std::size_t begin = s.characters.size();
        std::size_t end = 0;
        for (const Piece& p : l.pieces) {
            if (p.line != line) continue;
            begin = std::min(begin, shaped.character(p.run, p.begin));
            end = std::max(end, shaped.character(p.run, p.end));
        }
        const std::vector<std::size_t> order = s.display_order(begin, end);
        float x = pos.x;
        // Neighbouring display characters of one run are gathered so each AddText uses one font. x
        // advances by the stretch's measured width, not the layout's x, which was computed in
        // logical order.
        for (std::size_t i = 0; i < order.size();) {
            const std::size_t r = s.runs[order[i]];
            std::string stretch;
            for (; i < order.size() && s.runs[order[i]] == r; ++i)
                stretch.append(s.utf8, s.offsets[order[i]], s.offsets[order[i] + 1] - s.offsets[order[i]]);
            const theme::RichText& run = runs[r];
            // Runs of different sizes share a baseline.
            const float dy = lh - run.size;
            painter->AddText(theme::font(run.family, run.size), run.size,
                             ImVec2(x, pos.y + static_cast<float>(line) * lh + dy), theme::im(run.colour),
                             stretch.data(), stretch.data() + stretch.size());
            x += measure_rich(runs, r, stretch);
        }
    }
}

}  // namespace tollwick::views
