// Names in right-to-left scripts inside English sentences and in wrapped text, read off
// the screen (the glyphs painted, left to right, line by line), and the cost of a name
// of any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "desktop/app/app_rig.h"
#include "desktop/views/helpers.h"
#include "desktop/views/lock.h"
#include "desktop/views/menu.h"
#include "desktop/views/paragraph.h"
#include "desktop/views/unicode.h"
#include "gui.h"

namespace tollwick::views {
namespace {

using namespace theme;
using unicode::display_form;
using unicode::isolate;

const std::string discord = "דיסקורד";        // drawn "דרוקסיד"
const std::string new_books = "ספרים חדשים";  // two words, drawn "םירפס" and "םישדח"
const std::string books = "ספרים";

// What `draw` paints as the text `shown` (as the probe hears it), read off the screen,
// with fonts that carry the names' letters.
std::vector<std::string> painted(const std::function<void()>& draw, const std::string& shown) {
    testing::BakedFonts fonts({discord, new_books});
    testing::Gui gui(fonts.context(), ImVec2(320, 400));
    gui.frame(draw);
    const testing::PaintedText* text = gui.find(shown);
    if (!text) return {"(" + shown + " not painted)"};
    return gui.read(*text);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

TEST(TextLayout, WaitingNamesInRightToLeftScriptsKeepTheMenuLineLeftToRight) {
    const struct {
        std::vector<AppRef> waits;
        const char* read;  // the lines from the top, each from the left, without spaces
    } cases[] = {
        {{{"com.discord", discord}}, "דרוקסידwaitsforthefare"},
        {{{"com.discord", discord}, {"org.books", books}, {"com.steam", "Steam"}},
         "דרוקסיד,םירפסandSteamwaitforthefare"},
    };
    for (const auto& c : cases) {
        testing::AppRig rig;
        rig.app->config.waits = c.waits;
        rig.app->status.locked = true;
        const StatusLine line = waits_line(*rig.app);
        const auto lines = painted([&] { status_row(line.dot, line.icon, line.label, line.colour, line.detail); },
                                   unicode::without_isolates(line.detail));
        EXPECT_EQ(joined(lines), c.read) << c.read;
    }
}

// Lines are broken in the order the text is read, then each is put in display order:
// the first word of a two-word Hebrew name ends the first line, the second starts the next.
TEST(TextLayout, AWrappedRightToLeftNameKeepsItsWordsInReadingOrder) {
    const RichText message = regular_text(
        "Read 2 more minutes to open " + isolate(new_books) + " for the rest of the day.", ON_ACCENT, 14);
    const RichText alone = bold_text(new_books, INK, 13);
    const RichText runs[] = {bold_text("Counting", INK, 12),
                             regular_text(" · does " + isolate(new_books) + " count?", INK, 12)};
    const struct {
        const char* what;
        std::function<void()> draw;
        std::string shown;
        std::vector<std::string> read;
    } cases[] = {
        {"the lock screen's message",
         [&] {
             const float wrap = text_size(regular_text("Read 2 more minutes to open " + books, ON_ACCENT, 14)).x + 1;
             paint_text(ImGui::GetWindowDrawList(), ImVec2(10, 10), message, wrap);
         },
         "Read 2 more minutes to open " + new_books + " for the rest of the day.",
         {"Read2moreminutestoopenםירפס", "םישדחfortherestoftheday."}},
        {"a name alone runs right to left, a line a word",
         [&] {
             const float wider = std::max(text_size(bold_text(books, INK, 13)).x, text_size(bold_text("חדשים", INK, 13)).x);
             paint_text(ImGui::GetWindowDrawList(), ImVec2(10, 10), alone, wider + 1);
         },
         new_books,
         {"םירפס", "םישדח"}},
        {"a paragraph of two runs",
         [&] {
             const RichText first_line[] = {runs[0], regular_text(" · does " + books, INK, 12)};
             paint_paragraph(ImGui::GetWindowDrawList(), ImVec2(10, 10), runs, paragraph_size(first_line, 1e6f).x + 1);
         },
         "Counting · does " + new_books + " count?",
         {"Counting·doesםירפס", "םישדחcount?"}},
    };
    for (const auto& c : cases) EXPECT_EQ(painted(c.draw, c.shown), c.read) << c.what;
}

// An isolated name is drawn inside a sentence as it is drawn alone, whatever it holds.
TEST(TextLayout, AnIsolatedNameIsDrawnAsItIsAlone) {
    const std::string names[] = {
        discord,      new_books,        "قارئ الكتب",  // Arabic, joined
        "עברית 2",    "2024 ספר",       "(ספר)",       // digits and brackets with Hebrew
        "\u0301\u0308", "a\xFF\xC3",   "Kindle",      // only marks; invalid UTF-8
    };
    const struct {
        const char* before;
        const char* after;
    } sentences[] = {{"", " waits for the fare"}, {"Open ", ""}, {"Read 5 more minutes to open ", " for today."}};
    for (const std::string& name : names)
        for (const auto& s : sentences)
            EXPECT_EQ(display_form(s.before + isolate(name) + s.after), s.before + display_form(name) + s.after)
                << s.before << name << s.after;
    EXPECT_EQ(unicode::without_isolates("Open " + isolate(discord) + "."), "Open " + discord + ".");
}

TEST(TextLayout, ANameOfAnyLengthIsCutBeforeItIsShaped) {
    std::string huge;
    for (int i = 0; i < 40'000; ++i) huge += "אבגדה";
    EXPECT_EQ(unicode::code_points(display_form(huge)).size(), unicode::max_shaped_characters);
    // Cut inside a sentence, the sentence's own words stay.
    const std::string sentence = display_form(isolate(huge) + " waits for the fare");
    EXPECT_TRUE(sentence.ends_with(" waits for the fare"));
    EXPECT_EQ(unicode::code_points(sentence).size(), unicode::max_name_characters + 19);
}

// The characters a name in use brings to the fonts are gathered only from the part of
// it that is ever drawn: a long name of many distinct letters shapes no more than that.
TEST(TextLayout, ANameInUseIsReadOnlyAsFarAsItIsDrawn) {
    std::string huge;
    for (char32_t i = 0; i < 200'000; ++i) {
        const char32_t c = 0x4E00 + i % 3000;
        huge += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    }
    const std::size_t before = unicode::texts_shaped();
    use_names(std::vector<std::string>{huge});
    EXPECT_LE(unicode::texts_shaped() - before, unicode::max_shaped_characters + 2);
    use_names({});
}

TEST(TextLayout, MeasuringAndPaintingATextShapesItOnce) {
    testing::Gui gui;
    // A text of its own each run, so none is in the cache before.
    static int run = 0;
    const RichText text = regular_text("Open " + isolate(new_books) + " " + std::to_string(++run), INK, 13);
    const std::size_t before = unicode::texts_shaped();
    gui.frame([&] {
        text_size(text);
        text_size(text, 50);
        paint_text(ImGui::GetWindowDrawList(), ImVec2(0, 0), text, 50);
    });
    EXPECT_EQ(unicode::texts_shaped() - before, 1u);
}

// The "Open" button's name is cut by halving the range, not by one character at a time.
TEST(TextLayout, ShorteningANameMeasuresItLogarithmicallyOften) {
    testing::Gui gui;
    for (std::size_t length : {300, 5'000, 200'000}) {
        const std::string name(length, 'M');
        std::string text;
        const std::size_t before = unicode::texts_shaped();
        gui.frame([&] { text = open_text(name); });
        const std::size_t measured = unicode::texts_shaped() - before;
        EXPECT_TRUE(unicode::without_isolates(text).starts_with("Open MMM")) << length;
        EXPECT_TRUE(text.ends_with("…")) << length;
        EXPECT_LE(measured, 2 + static_cast<std::size_t>(std::log2(unicode::max_shaped_characters))) << length;
    }
}

}  // namespace
}  // namespace tollwick::views
