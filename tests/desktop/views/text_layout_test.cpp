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
#include "desktop/text/layout.h"
#include "desktop/text/shaping.h"
#include "desktop/views/helpers.h"
#include "desktop/views/lock.h"
#include "desktop/views/menu.h"
#include "desktop/views/screens.h"
#include "desktop/views/week.h"
#include "gui.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using namespace theme;
using namespace text;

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
                                   text::without_isolates(line.detail));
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
    EXPECT_EQ(text::without_isolates("Open " + isolate(discord) + "."), "Open " + discord + ".");
}

// A window class or a desktop entry may hold explicit bidi controls. Whatever a name
// holds, the sentence around it and the name itself are drawn as without them: a name
// ending in PDI RLO closes its isolate and would draw the rest of the sentence reversed.
TEST(TextLayout, ANamesBidiControlsReorderNothing) {
    const std::string name = "\u202EReader\u2069\u202E";  // drawn "Reader"
    const std::string heading = "\u202Ediscord\u202C";     // drawn "DISCORD"
    // The glyphs of the painted text `needle`, else of the first that holds it, line after line.
    auto read = [](const testing::Gui& gui, const std::string& needle) {
        if (const testing::PaintedText* t = gui.find(needle)) return joined(gui.read(*t));
        for (const testing::PaintedText& t : gui.texts())
            if (t.text.find(needle) != std::string::npos) return joined(gui.read(t));
        return "(nothing painted with " + needle + ")";
    };
    const struct {
        const char* what;
        testing::ScreenRig::Draw draw;
        void (*show)(App&, const std::string& name, const std::string& heading);
        std::vector<std::pair<std::string, std::string>> read;  // a painted text's words, its glyphs
    } screens[] = {
        {"the lock screen", lock_screen,
         [](App& app, const std::string& n, const std::string& h) {
             app.blocked_name = h;
             app.status.locked = true;
             app.status.goal_left = 61;
             app.config.counts = {{"org.reader", n}};
         },
         {{"C\u200AO", "DISCORD"},
          {"on this", "Read2moreminutestoopendiscordfortherestoftheday.Readeronthiscomputercounts."},
          {"Open", "OpenReader"}}},
        {"the menu", menu_screen, [](App& app, const std::string& n, const std::string&) {
             app.config.waits = {{"org.waits", n}};
             app.status.locked = true;
         },
         {{"waits", "Readerwaitsforthefare"}}},
        {"the lists in settings, a row and its avatar", settings_screen,
         [](App& app, const std::string& n, const std::string&) { app.config.counts = {{"org.reader", n}}; },
         {{"eader", "Reader"}, {"R", "R"}}},
    };
    for (const auto& screen : screens) {
        testing::ScreenRig rig(screen.draw, ImVec2(780, 1600), 20);
        screen.show(rig.app(), name, heading);
        rig.frame();
        for (const auto& [needle, glyphs] : screen.read) EXPECT_EQ(read(rig.gui, needle), glyphs) << screen.what;
    }
    // The week's lines name the apps read.
    testing::Gui gui;
    Week week;
    week.sources = {{"app:org.reader", name, 3600, 1, 1}};
    gui.frame([&] { source_rows(week, Config{}, 1).front()(); });
    EXPECT_EQ(read(gui, "eader"), "Reader") << "the week's top lines";
}

TEST(TextLayout, MeasuringAndPaintingATextShapesItOnce) {
    testing::Gui gui;
    // A text of its own each run, so none is in the cache before.
    static int run = 0;
    const RichText text = regular_text("Open " + isolate(new_books) + " " + std::to_string(++run), INK, 13);
    const std::size_t before = text::texts_shaped();
    gui.frame([&] {
        text_size(text);
        text_size(text, 50);
        paint_text(ImGui::GetWindowDrawList(), ImVec2(0, 0), text, 50);
    });
    EXPECT_EQ(text::texts_shaped() - before, 1u);
}

// The "Open" button's name is cut by halving the range, not by one character at a time.
TEST(TextLayout, ShorteningANameMeasuresItLogarithmicallyOften) {
    testing::Gui gui;
    for (std::size_t length : {300, 5'000, 200'000}) {
        const std::string name(length, 'M');
        std::string text;
        const std::size_t before = text::texts_shaped();
        gui.frame([&] { text = open_text(name); });
        const std::size_t measured = text::texts_shaped() - before;
        EXPECT_TRUE(text::without_isolates(text).starts_with("Open MMM")) << length;
        EXPECT_TRUE(text.ends_with("…")) << length;
        EXPECT_LE(measured, 2 + static_cast<std::size_t>(std::log2(text::max_shaped_characters))) << length;
    }
}

}  // namespace
}  // namespace tollwick::views
