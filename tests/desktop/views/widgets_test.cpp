/*
 * Checks the theme widgets by drawing each one for a frame in the headless `Gui` harness and then
 * reading what came out. That means the colours of the frame's vertices, the size of the last
 * item, where each text was painted, the mouse cursor and the redraw requests. The helpers below
 * only read the draw list of the most recent frame, so each check has to follow the frame it is
 * about. The texture-maker hook is global, and the mark test resets it at the end so later tests
 * run without one.
 */
#include "desktop/views/widgets.h"

#include <gtest/gtest.h>

#include <set>

#include "gui.h"

namespace tollwick::theme {
namespace {

using namespace text;

using testing::Gui;

// Compares each vertex against the exact packed colour. A colour blended part way between two
// others, such as a knob that is still easing, does not count as painted.
bool painted(const Gui& gui, Colour c) {
    for (const ImDrawVert& v : gui.draw_list()->VtxBuffer)
        if (v.col == im(c)) return true;
    return false;
}

// The rightmost vertex in colour `c`.
float right_edge(const Gui& gui, Colour c) {
    // Starting at -1 makes "no vertex in this colour" read as a position left of anything on
    // screen.
    float x = -1;
    for (const ImDrawVert& v : gui.draw_list()->VtxBuffer)
        if (v.col == im(c)) x = std::max(x, v.pos.x);
    return x;
}

// Reads the size inside the frame, straight after `draw`, so it belongs to the item `draw`
// submitted last and not to anything the harness adds.
ImVec2 item_size(Gui& gui, const std::function<void()>& draw) {
    ImVec2 size;
    gui.frame([&] {
        draw();
        size = ImGui::GetItemRectSize();
    });
    return size;
}

// Ten holes and nine gaps fill 280 points. 10 × 23.5 + 9 × 5 = 280, so gaps are 5 points, and rows
// are 5 apart too.
TEST(PunchGrid, RowsOfTenWithTheSameHoleSizeWhateverTheCount) {
    Gui gui(ImVec2(300, 400));  // 280 points inside: holes of 23.5
    EXPECT_EQ(item_size(gui, [] { punch_grid(0, 0); }).y, 0);
    EXPECT_FALSE(painted(gui, PUNCH_OUTLINE));
    EXPECT_FLOAT_EQ(item_size(gui, [] { punch_grid(3, 3); }).y, 23.5f);
    EXPECT_FLOAT_EQ(item_size(gui, [] { punch_grid(0, 10); }).y, 23.5f);
    // 25 holes make three rows of ten, ten and five: 3 × 23.5 + 2 × 5 = 80.5.
    EXPECT_FLOAT_EQ(item_size(gui, [] { punch_grid(5, 25); }).y, 3 * 23.5f + 2 * 5);
    EXPECT_TRUE(painted(gui, PUNCH_OUTLINE));
    EXPECT_TRUE(painted(gui, ACCENT));
    // A first count of 40 against a second of 25 leaves no vertex in PUNCH_OUTLINE.
    item_size(gui, [] { punch_grid(40, 25); });
    EXPECT_FALSE(painted(gui, PUNCH_OUTLINE));
    // Narrower than the gaps: holes of no size, nothing breaks.
    Gui narrow(ImVec2(40, 100));
    // The window is 20 points wide inside, less than nine 5-point gaps, so holes shrink to 0.
    // Thirty holes make three rows: 0 + 2 × 5 = 10.
    EXPECT_EQ(item_size(narrow, [] { punch_grid(1, 30); }).y, 10);
}

// The hair space (U+200A) follows every letter, the last one included. A combining accent is kept
// with its base letter rather than split off, and an empty label still draws an empty text.
TEST(CapsLabel, FollowsEveryLetterWithAHairSpace) {
    Gui gui;
    gui.frame([] {
        caps_label("AB", ACCENT);
        caps_label("ÜÖ", ACCENT);
        caps_label("E\u0301X", ACCENT);  // a letter keeps its mark
        caps_label("", ACCENT);
    });
    EXPECT_TRUE(gui.shows("A\u200AB\u200A"));
    EXPECT_TRUE(gui.shows("Ü\u200AÖ\u200A"));
    EXPECT_TRUE(gui.shows("E\u0301\u200AX\u200A"));
    EXPECT_TRUE(gui.shows(""));
}

TEST(AppAvatar, FirstLetterInUpperCaseOnAColourFromTheNameHash) {
    Gui gui;
    // With no letters the hash stays at its seed 7, and 7 mod 6 = 1 picks the second colour.
    gui.frame([] { app_avatar(""); });
    EXPECT_TRUE(gui.shows("?"));
    EXPECT_TRUE(painted(gui, AVATAR_COLOURS[1]));
    // h = 7 * 31 + 'd' = 317; 317 mod 6 = 5.
    gui.frame([] { app_avatar("d"); });
    EXPECT_TRUE(gui.shows("D"));
    EXPECT_TRUE(painted(gui, AVATAR_COLOURS[5]));
    // Upper-casing uses the full mapping, so a sharp s becomes two letters.
    gui.frame([] { app_avatar("ßteam"); });
    EXPECT_TRUE(gui.shows("SS"));
}

TEST(Segmented, ReportsTheClickedOptionEvenWhenSelected) {
    Gui gui;
    const std::vector<std::string> none;
    // Starts at 7 so the check proves the empty call overwrote it with nullopt.
    std::optional<std::size_t> picked = 7;
    gui.frame([&] { picked = segmented(none, 0); });
    EXPECT_EQ(picked, std::nullopt);
    EXPECT_TRUE(painted(gui, TRACK));

    const std::vector<std::string> options = {"1 : 3", "1 : 1", "3 : 1"};
    std::optional<std::size_t> got;
    // Stores only non-empty results, so `got` keeps a click across the frames `click` draws around
    // it.
    auto draw = [&] {
        if (auto p = segmented(options, 1)) got = p;
    };
    gui.frame(draw);
    const testing::PaintedText* middle = gui.find("1 : 1");
    ASSERT_NE(middle, nullptr);
    // The option already selected (index 1) still reports its click.
    gui.click(testing::centre(*middle), draw);
    EXPECT_EQ(got, 1u);
    gui.click(testing::centre(*gui.find("3 : 1")), draw);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(gui.cursor(), ImGuiMouseCursor_Hand);
}

TEST(PrimaryButton, DisabledNeverClicksNorShowsTheHand) {
    Gui gui;
    for (bool enabled : {false, true}) {
        Response r;
        bool clicked = false;
        // `clicked` is or-ed across every frame, so a click reported on any frame of the round
        // counts.
        auto draw = [&] {
            r = primary_button("Continue", enabled);
            clicked |= r.clicked;
        };
        gui.frame(draw);
        // The size is fixed at 280 by 46 whether or not the button is enabled.
        EXPECT_EQ(r.max.y - r.min.y, 46);
        EXPECT_EQ(r.max.x - r.min.x, 280);
        EXPECT_TRUE(painted(gui, enabled ? ACCENT : ACCENT_DISABLED));
        // (150, 30) lies inside the button, so the next frame sees it hovered.
        gui.move_pointer(ImVec2(150, 30));
        gui.frame(draw);
        EXPECT_EQ(gui.cursor() == ImGuiMouseCursor_Hand, enabled);
        gui.set_button(true);
        gui.frame(draw);
        // Holding the button down paints the pressed fill only when enabled. The click itself is
        // reported on release, in the next frame.
        EXPECT_EQ(painted(gui, ACCENT_PRESSED), enabled);
        gui.set_button(false);
        gui.frame(draw);
        EXPECT_EQ(clicked, enabled);
        // Moving the pointer off the button keeps the hover of this round out of the next.
        gui.move_pointer(ImVec2(-1, -1));
    }
}

TEST(PlainButton, WithoutAFillPaintsNoBackgroundUntilHovered) {
    Gui gui;
    auto draw = [] { plain_button("Close", std::nullopt, ON_ACCENT); };
    gui.frame(draw);
    EXPECT_FALSE(painted(gui, at(ON_ACCENT, 12)));
    gui.move_pointer(ImVec2(20, 20));
    gui.frame(draw);
    // A second frame is drawn so hover, which ImGui partly decides from the previous frame's
    // window rects, has taken effect.
    gui.frame(draw);
    EXPECT_TRUE(painted(gui, at(ON_ACCENT, 12)));
    EXPECT_EQ(gui.cursor(), ImGuiMouseCursor_Hand);

    Response r;
    gui.frame([&] { r = plain_button("Open Kindle", HIGHLIGHT, FIGURE); });
    EXPECT_TRUE(painted(gui, HIGHLIGHT));
    const testing::PaintedText* t = gui.find("Open Kindle");
    ASSERT_NE(t, nullptr);
    // The button pads its text by 18 points a side across and 12 a side down.
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, t->max.x - t->min.x + 36);
    EXPECT_FLOAT_EQ(r.max.y - r.min.y, t->max.y - t->min.y + 24);
}

TEST(Barcode, ClipsTheLastBarsAtTheRightEdge) {
    // Window padding of 10 puts the content between x = 10 and x = 115, so bars are cut within the
    // last point before 115.
    Gui gui(ImVec2(125, 100));  // 105 points inside: the last pattern starts at 96
    Response r;
    gui.frame([&] { barcode(); });
    EXPECT_LE(right_edge(gui, FIGURE), 115.0f);
    EXPECT_GT(right_edge(gui, FIGURE), 114.0f);
}

TEST(BigFigure, CaptionIsThreeTenthsOfTheFigureButAtLeast13) {
    Gui gui;
    gui.frame([] {
        big_figure("7", "of 20 min", 64);
        big_figure("12", "min", 40);
    });
    const testing::PaintedText* big = gui.find("of 20 min");
    const testing::PaintedText* small = gui.find("min");
    ASSERT_TRUE(big && small);
    // 0.3 × 64 = 19.2 is above the floor of 13, while 0.3 × 40 = 12 is raised to 13.
    EXPECT_FLOAT_EQ(big->max.y - big->min.y, 19.2f);
    EXPECT_FLOAT_EQ(small->max.y - small->min.y, 13);
    // Both texts share one baseline, so the caption sits lower than the figure's top.
    EXPECT_GT(big->min.y, gui.find("7")->min.y);
    // The caption starts 5 points right of the figure's last glyph.
    EXPECT_FLOAT_EQ(big->min.x, gui.find("7")->max.x + 5);
}

TEST(CardFrame, OutlinedExceptOnTheAccentBackdrop) {
    Gui gui;
    // The body gets the backdrop colour and the lower section but ignores both here.
    auto body = [](Colour, const Section&) { label(regular_text("inside", INK, 12)); };
    gui.frame([&] { card_frame(MENU_BACKDROP, body); });
    EXPECT_TRUE(painted(gui, CARD_STROKE));
    EXPECT_TRUE(painted(gui, WHITE));
    gui.frame([&] { card_frame(ACCENT, body); });
    EXPECT_FALSE(painted(gui, CARD_STROKE));
}

TEST(CounterCard, LowerSectionUnderADividerWithNotchesInTheBackdrop) {
    Gui gui;
    const TicketHeader data{"TODAY’S FARE", 7, "of 20 min", std::nullopt};
    float card_bottom = 0;
    gui.frame([&] {
        card_frame(
            ACCENT, [&](Colour b, const Section& lower) { counter_card(data, b, lower); },
            [] { label(regular_text("lower", INK, 12)); });
        card_bottom = ImGui::GetItemRectMax().y;
    });
    // The hair space follows every character, the space and the typographic apostrophe included.
    const testing::PaintedText* header = gui.find("T\u200AO\u200AD\u200AA\u200AY\u200A’\u200AS\u200A \u200AF\u200AA\u200AR\u200AE\u200A");
    const testing::PaintedText* lower = gui.find("lower");
    ASSERT_TRUE(header && lower);
    // Window padding of 10 plus the card's inner padding of 16 across and 14 at the top.
    EXPECT_FLOAT_EQ(header->min.x, 10 + 16);
    EXPECT_FLOAT_EQ(header->min.y, 10 + 14);
    EXPECT_FLOAT_EQ(lower->min.x, 10 + 16);
    // The card ends 12 points below the lower section's content.
    EXPECT_FLOAT_EQ(card_bottom, lower->max.y + 12);
    EXPECT_TRUE(painted(gui, PERFORATION));
    EXPECT_TRUE(painted(gui, FIGURE));  // the barcode stands in for the punch
}

TEST(StatCard, NamesTheWaitingAppsWithoutAPunch) {
    Gui gui;
    gui.frame([] {
        card_frame(MENU_BACKDROP, [](Colour b, const Section& lower) {
            stat_card({"ADMIT ONE · FUN TIME", 12, "min", std::nullopt}, "Discord and Steam", b, lower);
        });
    });
    // The app names are wrapped into the sentence "Good on … ."
    EXPECT_TRUE(gui.shows("Good on Discord and Steam."));
    EXPECT_TRUE(gui.shows("12"));
    EXPECT_FALSE(painted(gui, PERFORATION));
}

TEST(StatTiles, EqualColumnsWithIconBesideTheValue) {
    Gui gui(ImVec2(300, 200));
    const std::vector<StatTile> tiles = {{"Locked", "Status", Icon::Locked}, {"2 min", "To go", {}},
                                         {"1", "Devices", {}}};
    gui.frame([&] { stat_tiles(tiles); });
    // Three equal columns share 280 points less the two item spacings between them.
    const float column = (280 - 2 * ImGui::GetStyle().ItemSpacing.x) / 3;
    EXPECT_FLOAT_EQ(gui.find("Status")->min.x, 10);
    EXPECT_FLOAT_EQ(gui.find("To go")->min.x, 10 + column + ImGui::GetStyle().ItemSpacing.x);
    // A 14-point icon and a 4-point gap come before the value.
    EXPECT_FLOAT_EQ(gui.find("Locked")->min.x, 10 + 14 + 4);
    EXPECT_FLOAT_EQ(gui.find("2 min")->min.x, gui.find("To go")->min.x);
}

TEST(TicketMark, OneTexturePerPixelSizeTintedAtPaintTime) {
    std::vector<std::uint32_t> made;
    set_texture_maker([&](std::span<const std::uint8_t> rgba, std::uint32_t size) {
        // Each texture is square RGBA, four bytes per pixel.
        EXPECT_EQ(rgba.size(), std::size_t{size} * size * 4);
        made.push_back(size);
        // Returns the running count as a fake handle, so each handle is distinct and non-null.
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(made.size()));
    });
    {
        Gui gui;
        auto draw = [&] {
            ImDrawList* p = ImGui::GetWindowDrawList();
            paint_icon(p, ImVec2(0, 0), ImVec2(20, 20), Icon::Mark, MUTED);
            paint_icon(p, ImVec2(30, 0), ImVec2(50, 20), Icon::Mark, WHITE);
            paint_icon(p, ImVec2(0, 30), ImVec2(26, 56), Icon::Mark, MUTED);
        };
        gui.frame(draw);
        gui.frame(draw);
        // The MUTED and WHITE marks at 20 pixels share one texture, and a second frame makes none.
        // Tint is applied when painting, not baked into the pixels.
        EXPECT_EQ(made, (std::vector<std::uint32_t>{20, 26}));
        EXPECT_TRUE(painted(gui, WHITE));
        EXPECT_TRUE(painted(gui, MUTED));
        // Another display scale makes new sizes.
        gui.io().DisplayFramebufferScale = ImVec2(2, 2);
        gui.frame(draw);
        // A scale of 2 doubles each pixel size: 20 → 40 and 26 → 52.
        EXPECT_EQ(made, (std::vector<std::uint32_t>{20, 26, 40, 52}));
    }
    // A new context starts its own cache.
    Gui other;
    other.frame([] { paint_icon(ImGui::GetWindowDrawList(), ImVec2(0, 0), ImVec2(20, 20), Icon::Mark, MUTED); });
    EXPECT_EQ(made.size(), 5u);
    // Clears the hook so later tests paint the mark with no maker.
    set_texture_maker({});
    // A zero size still yields one pixel, 12.5 yields 13, and a size too large for 32 bits is held
    // to UINT32_MAX.
    EXPECT_EQ(mark_pixels(0, 1), 1u);
    EXPECT_EQ(mark_pixels(12.5f, 1), 13u);
    EXPECT_EQ(mark_pixels(1e30f, 2), UINT32_MAX);
}

TEST(Toggle, KnobEasesToTheNewSideAndTheTrackFollows) {
    Gui gui;
    bool on = false;
    auto draw = [&] {
        if (toggle_switch(on).clicked) on = !on;
    };
    gui.frame(draw);
    EXPECT_TRUE(painted(gui, TOGGLE_OFF));
    // (20, 18) falls inside the switch at the window's top left.
    gui.click(ImVec2(20, 18), draw);
    EXPECT_TRUE(on);
    gui.frame(draw);
    // A frame later the knob is on its way: neither end colour.
    EXPECT_FALSE(painted(gui, TOGGLE_OFF));
    EXPECT_FALSE(painted(gui, ACCENT));
    for (int i = 0; i < 10; ++i) gui.frame(draw);
    EXPECT_TRUE(painted(gui, ACCENT));
    EXPECT_EQ(gui.cursor(), ImGuiMouseCursor_Hand);
}

TEST(Toggle, AsksForFramesOnlyWhileTheKnobMoves) {
    Gui gui;
    bool on = false;
    auto draw = [&] { toggle_switch(on); };
    auto asks = [&] {
        (void)take_redraw();
        gui.frame(draw);
        return take_redraw();
    };
    EXPECT_EQ(asks(), std::nullopt);
    on = true;
    int frames = 0;
    while (asks()) ++frames;
    // The twelfth of a second at 60 frames a second.
    EXPECT_EQ(frames, 4);
    EXPECT_TRUE(painted(gui, ACCENT));
    EXPECT_EQ(asks(), std::nullopt);
}

TEST(Padlocks, ClosedAndOpenDifferOnlyInTheShackle) {
    Gui gui;
    auto count = [&](Icon icon) {
        gui.frame([&] { paint_icon(ImGui::GetWindowDrawList(), ImVec2(0, 0), ImVec2(24, 24), icon, MUTED); });
        return gui.draw_list()->VtxBuffer.Size;
    };
    EXPECT_GT(count(Icon::Locked), 0);
    // The two padlocks paint the same number of vertices.
    EXPECT_EQ(count(Icon::Locked), count(Icon::Unlocked));
    // Without a texture maker and without an OpenGL renderer the mark paints nothing.
    gui.frame([] { paint_icon(ImGui::GetWindowDrawList(), ImVec2(0, 0), ImVec2(24, 24), Icon::Mark, MUTED); });
    EXPECT_FALSE(painted(gui, MUTED));
}

}  // namespace
}  // namespace tollwick::theme
