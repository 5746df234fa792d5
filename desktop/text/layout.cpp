#include "desktop/text/layout.h"

#include <algorithm>
#include <cfloat>
#include <memory>
#include <string>

#include "desktop/text/shaping.h"

namespace tollwick::text {

namespace {

TextProbe& probe() {
    static TextProbe p;
    return p;
}

// The width of a line of text in face `f` at `size` points.
float width_of(const ImFont* f, float size, std::string_view line) {
    return f->CalcTextSizeA(size, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
}

}  // namespace

RichText bold_text(std::string_view text, Colour colour, float size) {
    return {std::string(text), Family::Bold, size, colour};
}

RichText regular_text(std::string_view text, Colour colour, float size) {
    return {std::string(text), Family::Proportional, size, colour};
}

namespace {

// The text's lines as drawn: broken in logical order where it wraps at `wrap_width`
// (with ImGui's own rule; 0 breaks only at its line ends), then each put in display
// order, so the words of a wrapped right-to-left name stay in reading order across lines.
std::vector<std::string> drawn_lines(const RichText& text, float wrap_width) {
    const std::shared_ptr<const Shaped> shaped = shape(text.text);
    const Shaped& s = *shaped;
    const ImFont* f = font(text.family, text.size);
    const float scale = f->FontSize > 0 ? text.size / f->FontSize : 1.0f;
    auto character_at = [&s](const char* p) { return s.character_at(static_cast<std::size_t>(p - s.utf8.data())); };
    std::vector<std::string> lines;
    const std::size_t n = s.characters.size();
    for (std::size_t begin = 0; begin <= n;) {
        const std::size_t end = std::min(s.characters.find(U'\n', begin), n);
        // A text that ends with a line break has no line after it.
        if (begin == end && begin == n && !lines.empty()) break;
        if (wrap_width <= 0 || begin == end) {
            lines.push_back(s.display_line(begin, end));
        } else {
            const char* p = s.utf8.data() + s.offsets[begin];
            const char* stop = s.utf8.data() + s.offsets[end];
            while (p < stop) {
                const char* eol = f->CalcWordWrapPositionA(scale, p, stop, wrap_width);
                // Too narrow for anything: one character a line.
                if (eol <= p) eol = p + first_length(std::string_view(p, static_cast<std::size_t>(stop - p)));
                lines.push_back(s.display_line(character_at(p), character_at(eol)));
                p = eol;
                // Blanks where a line wraps take no line of their own.
                while (p < stop && (*p == ' ' || *p == '\t')) ++p;
            }
        }
        begin = end + 1;
    }
    return lines;
}

}  // namespace

ImVec2 text_size(const RichText& text, float wrap_width) {
    const ImFont* f = font(text.family, text.size);
    const std::vector<std::string> lines = drawn_lines(text, wrap_width);
    float width = 0;
    for (const std::string& line : lines) width = std::max(width, width_of(f, text.size, line));
    return {width, std::max(static_cast<float>(lines.size()) * text.size, text.size)};
}

float baseline(const RichText& text) {
    const ImFont* f = font(text.family, text.size);
    return f->FontSize > 0 ? f->Ascent * text.size / f->FontSize : text.size;
}

void paint_text(ImDrawList* painter, ImVec2 pos, const RichText& text, float wrap_width) {
    if (probe()) {
        const ImVec2 s = text_size(text, wrap_width);
        report_text(text.text, pos, ImVec2(pos.x + s.x, pos.y + s.y));
    }
    if (text.text.empty()) return;
    ImFont* f = font(text.family, text.size);
    // Lines outside the clip rectangle are left out, and the glyphs of those inside are
    // clipped on the CPU: a long pasted text would overflow the draw list's 16-bit
    // indices.
    const ImVec2 lo = painter->GetClipRectMin();
    const ImVec2 hi = painter->GetClipRectMax();
    const ImVec4 clip(lo.x, lo.y, hi.x, hi.y);
    float y = pos.y;
    for (const std::string& line : drawn_lines(text, wrap_width)) {
        if (y + text.size >= lo.y && y <= hi.y)
            painter->AddText(f, text.size, ImVec2(pos.x, y), im(text.colour), line.data(), line.data() + line.size(),
                             0, wrap_width > 0 ? &clip : nullptr);
        y += text.size;
    }
}

void set_text_probe(TextProbe p) { probe() = std::move(p); }

void report_text(std::string_view text, ImVec2 min, ImVec2 max) {
    if (probe()) probe()(without_isolates(text), min, max);
}


// --- Paragraphs ---

namespace {

// A word: the bytes up to the next space, possibly across runs, then its spaces.
struct Word {
    std::vector<Piece> body;
    std::vector<Piece> spaces;
};

std::vector<Word> words(std::span<const std::string_view> runs) {
    std::vector<Word> out;
    bool open = false;  // the last word has no spaces yet and may go on in the next run
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::string_view text = runs[r];
        std::size_t i = 0;
        while (i < text.size()) {
            const std::size_t word_end = std::min(text.find(' ', i), text.size());
            const std::size_t space_end = std::min(text.find_first_not_of(' ', word_end), text.size());
            if (!open) out.emplace_back();
            if (word_end > i) out.back().body.push_back({r, i, word_end, 0, 0});
            if (space_end > word_end) out.back().spaces.push_back({r, word_end, space_end, 0, 0});
            open = space_end == word_end;
            i = space_end;
        }
    }
    return out;
}

float measure_rich(std::span<const RichText> runs, std::size_t r, std::string_view s) {
    const RichText& run = runs[r];
    return width_of(font(run.family, run.size), run.size, s);
}

// The runs shaped as one text (so a sentence split across faces keeps one direction),
// and each run's part of it, in logical order.
struct ShapedRuns {
    std::shared_ptr<const Shaped> shaped;
    std::vector<std::string_view> texts;
    std::vector<std::size_t> first;  // each run's first character; one more: the end

    explicit ShapedRuns(std::span<const RichText> runs) {
        std::vector<std::string_view> logical;
        for (const RichText& run : runs) logical.push_back(run.text);
        shaped = shape(logical);
        const Shaped& s = *shaped;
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
        return shaped->character_at(shaped->offsets[first[run]] + at);
    }
};

float line_height(std::span<const RichText> runs) {
    float h = 0;
    for (const RichText& run : runs) h = std::max(h, run.size);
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
                        const std::size_t n = first_length(rest);
                        const float cw = measure(p.run, rest.substr(0, n));
                        if (x + w + cw > wrap_width && (x > 0 || j > i)) break;
                        w += cw;
                        j += n;
                    }
                    if (j > i) place({p.run, i, j, 0, 0}, w);
                    out.width = std::max(out.width, x);
                    if (j < p.end) new_line();
                    i = j;
                }
            }
        }
        // The spaces after a word end the line's measured width when they end the line.
        out.width = std::max(out.width, x);
        for (const Piece& p : word.spaces) place(p, width_of(p));
    }
    out.lines = any ? line + 1 : 0;
    return out;
}

ImVec2 paragraph_size(std::span<const RichText> runs, float wrap_width) {
    const ShapedRuns shaped(runs);
    const Layout l =
        lay_out(shaped.texts, wrap_width, [&](std::size_t r, std::string_view s) { return measure_rich(runs, r, s); });
    return {l.width, static_cast<float>(std::max<std::size_t>(l.lines, 1)) * line_height(runs)};
}

void paint_paragraph(ImDrawList* painter, ImVec2 pos, std::span<const RichText> runs, float wrap_width) {
    const ShapedRuns shaped(runs);
    const Shaped& s = *shaped.shaped;
    const Layout l =
        lay_out(shaped.texts, wrap_width, [&](std::size_t r, std::string_view t) { return measure_rich(runs, r, t); });
    const float lh = line_height(runs);
    std::string whole;
    for (const RichText& run : runs) whole += run.text;
    report_text(whole, pos,
                       ImVec2(pos.x + l.width, pos.y + static_cast<float>(std::max<std::size_t>(l.lines, 1)) * lh));
    // Each line is broken in logical order, then put in display order: its characters
    // from left to right, painted in stretches of one run.
    for (std::size_t line = 0; line < l.lines; ++line) {
        std::size_t begin = s.characters.size();
        std::size_t end = 0;
        for (const Piece& p : l.pieces) {
            if (p.line != line) continue;
            begin = std::min(begin, shaped.character(p.run, p.begin));
            end = std::max(end, shaped.character(p.run, p.end));
        }
        const std::vector<std::size_t> order = s.display_order(begin, end);
        float x = pos.x;
        for (std::size_t i = 0; i < order.size();) {
            const std::size_t r = s.runs[order[i]];
            std::string stretch;
            for (; i < order.size() && s.runs[order[i]] == r; ++i)
                stretch.append(s.utf8, s.offsets[order[i]], s.offsets[order[i] + 1] - s.offsets[order[i]]);
            const RichText& run = runs[r];
            // Runs of different sizes share a baseline.
            const float dy = lh - run.size;
            painter->AddText(font(run.family, run.size), run.size,
                             ImVec2(x, pos.y + static_cast<float>(line) * lh + dy), im(run.colour),
                             stretch.data(), stretch.data() + stretch.size());
            x += measure_rich(runs, r, stretch);
        }
    }
}

}  // namespace tollwick::text
