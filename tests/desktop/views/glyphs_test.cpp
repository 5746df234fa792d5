// Names drawn by the screens themselves, in every size and weight that shows them: no
// character of a name in use comes out as the white square that stands for a missing
// glyph. The fonts are baked for the App's names as the program bakes them; the quads of
// the frame are compared with each font's square.
#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <string>
#include <vector>

#include "desktop/text/shaping.h"
#include "desktop/views/controls.h"
#include "desktop/views/screens.h"
#include "desktop/views/theme.h"
#include "gui.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using namespace theme;
using namespace text;
using testing::ScreenRig;

// How many quads of `list` draw some font's white square.
int squares_in(const ImDrawList& list) {
    std::vector<ImVec2> square_uvs;
    for (const ImFont* f : ImGui::GetIO().Fonts->Fonts)
        if (const ImFontGlyph* g = f->FindGlyphNoFallback(0x25A1)) square_uvs.emplace_back(g->U0, g->V0);
    int squares = 0;
    for (const ImDrawVert& v : list.VtxBuffer)
        for (const ImVec2& uv : square_uvs) squares += v.uv.x == uv.x && v.uv.y == uv.y;
    return squares;
}

// The App's context with an atlas of its own, baked for the names the App has in use,
// given back to the shared atlas at the end.
class OwnFonts {
public:
    OwnFonts() : io_(ImGui::GetIO()), shared_(io_.Fonts), shared_default_(io_.FontDefault) {
        io_.Fonts = IM_NEW(ImFontAtlas)();
        text::install_fonts(1);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io_.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~OwnFonts() {
        IM_DELETE(io_.Fonts);
        io_.Fonts = shared_;
        io_.FontDefault = shared_default_;
        io_.FontGlobalScale = 1;
        text::use_names({});
    }
    OwnFonts(const OwnFonts&) = delete;
    OwnFonts& operator=(const OwnFonts&) = delete;

    // How many quads of the last rendered frame draw some font's white square.
    int squares_drawn() const {
        int squares = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l) squares += squares_in(*data->CmdLists[l]);
        return squares;
    }

private:
    ImGuiIO& io_;
    ImFontAtlas* shared_;
    ImFont* shared_default_;
};

struct Name {
    const char* what;
    const char* name;
};
// Scripts Inter lacks (that DejaVu Sans has), letters Inter has beyond Latin-1, and
// joined Arabic forms.
constexpr Name names[] = {
    {"Arabic, two words", "قارئ الكتب"},
    {"Hebrew", "דיסקורד"},
    {"Armenian", "Հայերեն գրքեր"},
    {"Latin beyond Latin-1 and Cyrillic", "Ǧemal Ơn Жук"},
};

// Every screen that shows a name, with the App set up to show it there.
struct Screen {
    const char* what;
    ScreenRig::Draw draw;
    ImVec2 size;
    void (*show)(App&, const std::string& name);
};
const Screen screens[] = {
    {"lock screen, the app that waits", lock_screen, ImVec2(780, 600),
     [](App& app, const std::string& name) {
         app.blocked_name = name;
         app.status.locked = true;
         app.status.goal_left = 61;
         app.config.counts = {{"org.reader", name}};
     }},
    {"menu, a waiting app and a reading app", menu_screen, ImVec2(300, 800),
     [](App& app, const std::string& name) {
         app.config.waits = {{"org.waits", name}};
         app.config.counts = {{"org.reader", name + " 2"}};
     }},
    {"settings, the lists with their avatars", settings_screen, ImVec2(400, 2000),
     [](App& app, const std::string& name) {
         app.config.waits = {{"org.waits", name}};
         app.config.counts = {{"org.reader", name}};
     }},
};

TEST(Glyphs, NamesOnEveryScreenDrawWithoutSquares) {
    for (const Screen& screen : screens) {
        for (const Name& n : names) {
            ScreenRig rig(screen.draw, screen.size, 20);
            screen.show(rig.app(), n.name);
            rig.app().update();  // takes the names in use
            OwnFonts fonts;
            rig.frame();
            EXPECT_EQ(fonts.squares_drawn(), 0) << screen.what << ": " << n.what;
        }
    }
}

// The check sees squares: a character no font has is drawn as one.
TEST(Glyphs, ACharacterNoFontHasIsASquare) {
    ScreenRig rig(lock_screen, ImVec2(780, 600), 20);
    screens[0].show(rig.app(), "Calibre \xCD\xB8");
    rig.app().update();
    OwnFonts fonts;
    rig.frame();
    EXPECT_GT(fonts.squares_drawn(), 0);
}

// A name cut short (to fit the "Open" button or a list row, inside a sentence at 256
// characters, a text at 1024) ends where its letters joined on: an Arabic letter there
// takes its final or isolated form, which is drawn as a letter, not a square.
TEST(Glyphs, EveryCutOfAnArabicNameDrawsWithoutSquares) {
    const std::string name = "مكتبة القارئ العربي للكتب الإلكترونية";
    testing::BakedFonts fonts({name});
    testing::Gui gui(fonts.context(), ImVec2(780, 200));
    const RichText open = bold_text("Open " + text::isolate(name), FIGURE, 13);
    const RichText row = regular_text(name, INK, 13);
    std::set<std::string> open_cuts, row_cuts;
    gui.frame([&] {
        for (float width = 0; width <= text_size(open).x; width += 1) open_cuts.insert(fit_width(open, width));
        for (float width = 0; width <= text_size(row).x; width += 1) row_cuts.insert(fit_width(row, width));
    });
    EXPECT_GT(open_cuts.size(), 30u);
    for (const std::string& cut : open_cuts) {
        gui.frame([&] { paint_text(ImGui::GetWindowDrawList(), ImVec2(10, 10), bold_text(cut, FIGURE, 13)); });
        EXPECT_EQ(squares_in(*gui.draw_list()), 0) << text::display_form(cut);
    }
    for (const std::string& cut : row_cuts) {
        gui.frame([&] { paint_text(ImGui::GetWindowDrawList(), ImVec2(10, 10), regular_text(cut, INK, 13)); });
        EXPECT_EQ(squares_in(*gui.draw_list()), 0) << text::display_form(cut);
    }
    // Invisible joiner-breaking fillers put each cut at the bounds of a name in a sentence
    // and of a text.
    const std::string filler = "\u200C";
    const std::size_t length = text::code_points(name).size();
    for (std::size_t kept = 1; kept <= length; ++kept) {
        std::string in_sentence, text;
        for (std::size_t i = kept; i < text::max_name_characters; ++i) in_sentence += filler;
        for (std::size_t i = kept; i < text::max_shaped_characters; ++i) text += filler;
        gui.frame([&] {
            paint_text(ImGui::GetWindowDrawList(), ImVec2(10, 10),
                       regular_text("Open " + text::isolate(in_sentence + name) + " now", ON_ACCENT, 14));
            paint_text(ImGui::GetWindowDrawList(), ImVec2(10, 40), regular_text(text + name, INK, 13));
        });
        EXPECT_EQ(squares_in(*gui.draw_list()), 0) << kept << " characters kept";
    }
}

// The lock screen's heading spaces letters apart, but not the letters of a word that
// joins them: an Arabic word is drawn joined, lam and alef as one, as anywhere else.
TEST(Glyphs, TheSpacedHeadingKeepsCursiveWordsJoined) {
    const struct {
        const char* name;
        const char* painted;  // the heading's text, hair spaces and all
        const char* glyphs;   // from the left
    } cases[] = {
        // reh, alef, beh, teh, kha, lam with alef, lam
        {"للاختبار", "للاختبار\u200A", "\uFEAD\uFE8E\uFE92\uFE98\uFEA7\uFEFC\uFEDF"},
        // beh, teh, kaf, lam, alef; yeh with hamza, reh, alef, qaf
        {"قارئ الكتب", "قارئ\u200A \u200Aالكتب\u200A",
         "\uFE90\uFE98\uFEDC\uFEDF\uFE8D\uFE89\uFEAD\uFE8E\uFED7"},
        {"Discord 2", "D\u200AI\u200AS\u200AC\u200AO\u200AR\u200AD\u200A \u200A2\u200A", "DISCORD2"},
    };
    for (const auto& c : cases) {
        ScreenRig rig(lock_screen, ImVec2(780, 600), 20);
        screens[0].show(rig.app(), c.name);
        rig.app().update();
        OwnFonts fonts;
        rig.frame();
        const testing::PaintedText* heading = rig.gui.find(c.painted);
        ASSERT_NE(heading, nullptr) << c.name;
        // Reh's tail reaches out of the text's box.
        testing::PaintedText area = *heading;
        area.min.x -= 4;
        area.max.y += 4;
        const std::vector<std::string> lines = rig.gui.read(area);
        EXPECT_EQ(lines, std::vector<std::string>{c.glyphs}) << c.name;
    }
}

}  // namespace
}  // namespace tollwick::views
