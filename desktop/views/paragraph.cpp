#include "desktop/views/paragraph.h"

#include <algorithm>
#include <cfloat>

#include "desktop/views/unicode.h"

namespace tollwick::views {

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

std::vector<std::string_view> texts(std::span<const theme::RichText> runs) {
    std::vector<std::string_view> out;
    for (const theme::RichText& run : runs) out.push_back(run.text);
    return out;
}

float measure_rich(std::span<const theme::RichText> runs, std::size_t r, std::string_view s) {
    const theme::RichText& run = runs[r];
    return theme::font(run.family, run.size)->CalcTextSizeA(run.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

// The runs as they are drawn (unicode::display_form), each laid out in display order.
std::vector<theme::RichText> shown(std::span<const theme::RichText> runs) {
    std::vector<theme::RichText> out(runs.begin(), runs.end());
    for (theme::RichText& run : out) run.text = unicode::display_form(run.text);
    return out;
}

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

ImVec2 paragraph_size(std::span<const theme::RichText> logical, float wrap_width) {
    const std::vector<theme::RichText> runs = shown(logical);
    const std::vector<std::string_view> t = texts(runs);
    const Layout l = lay_out(t, wrap_width, [&](std::size_t r, std::string_view s) { return measure_rich(runs, r, s); });
    return {l.width, static_cast<float>(std::max<std::size_t>(l.lines, 1)) * line_height(runs)};
}

void paint_paragraph(ImDrawList* painter, ImVec2 pos, std::span<const theme::RichText> logical, float wrap_width) {
    const std::vector<theme::RichText> runs = shown(logical);
    const std::vector<std::string_view> t = texts(runs);
    const Layout l = lay_out(t, wrap_width, [&](std::size_t r, std::string_view s) { return measure_rich(runs, r, s); });
    const float lh = line_height(runs);
    std::string whole;
    for (const theme::RichText& run : logical) whole += run.text;
    theme::report_text(whole, pos,
                       ImVec2(pos.x + l.width, pos.y + static_cast<float>(std::max<std::size_t>(l.lines, 1)) * lh));
    for (const Piece& p : l.pieces) {
        const theme::RichText& run = runs[p.run];
        const char* begin = run.text.data() + p.begin;
        // Runs of different sizes share a baseline.
        const float dy = lh - run.size;
        painter->AddText(theme::font(run.family, run.size), run.size,
                         ImVec2(pos.x + p.x, pos.y + static_cast<float>(p.line) * lh + dy), theme::im(run.colour),
                         begin, run.text.data() + p.end);
    }
}

}  // namespace tollwick::views
