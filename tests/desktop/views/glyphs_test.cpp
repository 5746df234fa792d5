// Names drawn by the screens themselves, in every size and weight that shows them: no
// character of a name in use comes out as the white square that stands for a missing
// glyph. The fonts are baked for the App's names as the program bakes them; the quads of
// the frame are compared with each font's square.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "desktop/views/screens.h"
#include "desktop/views/theme.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;

// The App's context with an atlas of its own, baked for the names the App has in use,
// given back to the shared atlas at the end.
class OwnFonts {
public:
    OwnFonts() : io_(ImGui::GetIO()), shared_(io_.Fonts), shared_default_(io_.FontDefault) {
        io_.Fonts = IM_NEW(ImFontAtlas)();
        theme::install_fonts(1);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io_.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    ~OwnFonts() {
        IM_DELETE(io_.Fonts);
        io_.Fonts = shared_;
        io_.FontDefault = shared_default_;
        io_.FontGlobalScale = 1;
        theme::use_names({});
    }
    OwnFonts(const OwnFonts&) = delete;
    OwnFonts& operator=(const OwnFonts&) = delete;

    // How many quads of the last rendered frame draw some font's white square.
    int squares_drawn() const {
        std::vector<ImVec2> square_uvs;
        for (const ImFont* f : io_.Fonts->Fonts)
            if (const ImFontGlyph* g = f->FindGlyphNoFallback(0x25A1)) square_uvs.emplace_back(g->U0, g->V0);
        int squares = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data && l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                for (const ImVec2& uv : square_uvs) squares += v.uv.x == uv.x && v.uv.y == uv.y;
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

}  // namespace
}  // namespace tollwick::views
