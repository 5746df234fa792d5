/*
 * Tests the settings screen's two app lists, the apps that count and the apps that wait, in two
 * ways: pure helpers such as row_states, verdict_chip and the menu sorting are called directly,
 * and the drawn screen is driven through ListsRig. The rig paints a frame, clicks painted text and
 * compares the action strings each click pushes. Tests change app() and the worker's shared state
 * between frames, and a change shows only after the next frame, so each check of painted text
 * follows a frame().
 */
#include "desktop/views/app_lists_view.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "desktop/views/settings.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;
using Strings = std::vector<std::string>;

// Keeps the pairs' order, so a test's list reads in the order the helper under test receives it.
std::vector<AppRef> apps(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<AppRef> out;
    for (auto [id, name] : list) out.push_back({id, name});
    return out;
}

// Flattens each app to "bundle_id name", so whole lists compare as strings; {"x", "Notes"} becomes
// "x Notes".
Strings names(const std::vector<AppRef>& list) {
    Strings out;
    for (const AppRef& a : list) out.push_back(a.bundle_id + " " + a.name);
    return out;
}

// Each test starts signed out, with Reader and Notes on the counts list and Discord on the waits
// list, and the autostart file lies inside the rig's own directory.
struct ListsRig : ScreenRig {
    ListsRig() : ScreenRig(settings_screen, ImVec2(400, 2000), 18) {
        set_shared([](WorkerShared& w) { w.status.state = AccountStatus::SignedOut{}; });
        rig.platform.autostart = rig.dir.file("autostart/tollwick.desktop");
        app().config = Config{apps({{"org.reader", "Reader"}, {"org.notes", "Notes"}}), apps({{"com.discord", "Discord"}})};
    }
    // Only the shared state changes; rows and hints follow it on the next frame.
    void sign_in() {
        set_shared([](WorkerShared& w) { w.status.state = AccountStatus::SignedIn{std::nullopt, "Ada"}; });
    }
    // Counts exact matches in the last painted frame, for cases where shows() cannot tell one copy
    // from two.
    std::size_t count(const std::string& text) {
        return static_cast<std::size_t>(std::count_if(gui.texts().begin(), gui.texts().end(),
                                                      [&](const testing::PaintedText& t) { return t.text == text; }));
    }
    // The painted text nearest below `anchor` that reads `text`.
    const testing::PaintedText* below(const std::string& anchor, const std::string& text) {
        // A missing anchor gives null rather than a match anywhere on the screen.
        const testing::PaintedText* a = gui.find(anchor);
        if (!a) return nullptr;
        // Returns the first match in painting order whose top lies lower than the anchor's top;
        // text at the anchor's height does not count.
        for (const testing::PaintedText& t : gui.texts())
            if (t.text == text && t.min.y > a->min.y) return &t;
        return nullptr;
    }
};

TEST(RowStates, VerdictFromTheMeterAndWhoseCallItIs) {
    ListsRig r;
    App& app = r.app();
    // org.new has no verdict, so its row falls back to Unknown.
    app.verdicts = {{"org.reader", Verdict::Learning}, {"org.notes", Verdict::Unknown}};
    const std::vector<AppRef> list = apps({{"org.reader", "Reader"}, {"org.notes", "Notes"}, {"org.new", "New"}});
    WorkerShared shared;
    shared.status.state = AccountStatus::SignedOut{};
    // Signed out, every row is the person's call, whatever its verdict.
    EXPECT_EQ(row_states(list, app, shared),
              (std::vector<RowState>{{Verdict::Learning, true}, {Verdict::Unknown, true}, {Verdict::Unknown, true}}));
    shared.status.state = AccountStatus::SignedIn{std::nullopt, "Ada"};
    // Signed in, only rows whose bundle id is parked stay the person's call: "org.new" matches,
    // while "app:org.notes" is not a bare id and matches nothing.
    shared.waiting = {"org.new", "app:org.notes"};
    // Waiting keys are bare bundle ids.
    EXPECT_EQ(row_states(list, app, shared),
              (std::vector<RowState>{{Verdict::Learning, false}, {Verdict::Unknown, false}, {Verdict::Unknown, true}}));
    // Any status short of signed in, such as an account without a code or a code already sent,
    // also leaves the call to the person.
    for (AccountStatus status : {AccountStatus{AccountStatus::NoAccount{"a@b"}},
                                 AccountStatus{AccountStatus::CodeSent{"a@b", false}}}) {
        shared.status = status;
        EXPECT_TRUE(row_states(list, app, shared)[0].your_call);
    }
}

TEST(VerdictChip, TextColoursAndTheVerdictATapGives) {
    const struct {
        RowState state;
        Chip chip;
    } cases[] = {
        {{Verdict::Learning, false}, {"Counts", theme::rgb(0xDCFCE7), theme::rgb(0x166534), Verdict::Leisure}},
        {{Verdict::Learning, true}, {"Counts", theme::rgb(0xDCFCE7), theme::rgb(0x166534), Verdict::Leisure}},
        {{Verdict::Leisure, true}, {"Doesn’t", theme::rgb(0xFEE2E2), theme::rgb(0x991B1B), Verdict::Learning}},
        {{Verdict::Unknown, true}, {"Your call", theme::HIGHLIGHT, theme::FIGURE, Verdict::Learning}},
        {{Verdict::Unknown, false}, {"Checking…", theme::HIGHLIGHT, theme::FIGURE, Verdict::Learning}},
    };
    // A tap on Learning gives Leisure and a tap on Leisure gives Learning, while Unknown always
    // gives Learning; your_call changes only the Unknown chip's text.
    for (const auto& c : cases) EXPECT_EQ(verdict_chip(c.state), c.chip) << c.chip.text;
}

// Byte order of the lower-cased names puts "Ärger" and "Été" after "zed", because their first
// bytes lie above 'z'; "Kin" comes before "Kindle" as its prefix, and "Kindle" and "kindle" keep
// their input order.
TEST(MenuList, SortsByLowerCasedNameDropsNeighbouringCopiesAndListedApps) {
    // Sorted by the lower-cased names' bytes, stably; a prefix first.
    EXPECT_EQ(names(sort_by_name(apps({{"b", "zed"}, {"a", "Ärger"}, {"c", "Kindle"}, {"d", "kindle"}, {"e", "Kin"},
                                      {"f", "APPLE"}, {"g", "\xC3\x89t\xC3\xA9"}}))),
              (Strings{"f APPLE", "e Kin", "c Kindle", "d kindle", "b zed", "a Ärger", "g Été"}));
    // Copies of one app sort together and are dropped; apps sharing a name both stay.
    EXPECT_EQ(names(dedup_apps(apps({{"x", "Notes"}, {"x", "Notes"}, {"y", "Notes"}, {"x", "Notes"}}))),
              (Strings{"x Notes", "y Notes", "x Notes"}));
    // After sorting, x, y, x remain, so the two x copies are not neighbours and both stay; only
    // copies that end up side by side are dropped.
    EXPECT_EQ(names(menu_apps(apps({{"org.zim", "Zim"}, {"x", "Notes"}, {"y", "notes"}, {"x", "Notes"}}), Config{})),
              (Strings{"x Notes", "y notes", "x Notes", "org.zim Zim"}));
    // Here the two x Notes end up side by side after sorting and collapse into one, while b and a,
    // which share the name Books, both stay.
    EXPECT_EQ(names(menu_apps(apps({{"b", "Books"}, {"x", "Notes"}, {"a", "Books"}, {"x", "Notes"}}), Config{})),
              (Strings{"b Books", "a Books", "x Notes"}));
    // Browsers and apps on either list are left out.
    const Config lists{apps({{"org.reader", "Reader"}}), apps({{"com.discord", "Discord"}})};
    // Both Firefox ids go as browsers, and Reader and Discord go because they are on a list, so
    // only Zim is left.
    EXPECT_EQ(names(filter_picker_apps(apps({{"firefox", "Firefox"}, {"org.reader", "Reader"}, {"com.discord", "Discord"},
                                             {"org.mozilla.firefox", "Firefox"}, {"org.zim", "Zim"}}),
                                       lists)),
              (Strings{"org.zim Zim"}));
    // An empty running list gives an empty menu rather than failing.
    EXPECT_TRUE(menu_apps({}, lists).empty());
}

TEST(AppLists, RowsPushJudgementsAndRemovalsForTheirList) {
    ListsRig r;
    r.app().verdicts = {{"org.reader", Verdict::Learning}, {"org.notes", Verdict::Leisure}};
    r.frame();
    EXPECT_TRUE(r.gui.shows("What counts on this computer"));
    EXPECT_TRUE(r.gui.shows("What waits until you’ve read"));
    // A chip click pushes the verdict its tap gives: Reader counts, so the tap judges it leisure.
    EXPECT_EQ(r.click("Counts"), Strings{"judge org.reader leisure"});
    EXPECT_EQ(r.click("Doesn’t"), Strings{"judge org.notes learning"});
    r.app().verdicts.clear();
    r.frame();
    // With the verdicts cleared and the account signed out, both counting rows read "Your call",
    // and the first click lands on Reader's.
    EXPECT_EQ(r.count("Your call"), 2u);
    EXPECT_EQ(r.click("Your call"), Strings{"judge org.reader learning"});

    // The first "×" is Reader's, the last Discord's on the waits list.
    r.frame();
    // Crosses are painted in row order, so the three are Reader's, Notes's and Discord's.
    std::vector<const testing::PaintedText*> crosses;
    for (const testing::PaintedText& t : r.gui.texts())
        if (t.text == "×") crosses.push_back(&t);
    ASSERT_EQ(crosses.size(), 3u);
    // Taken before the first click, because that click's frame may move the rows below it.
    const ImVec2 last = testing::centre(*crosses.back());
    EXPECT_EQ(r.click_at(testing::centre(*crosses.front())), Strings{"remove org.reader from counts"});
    EXPECT_EQ(r.click_at(last), Strings{"remove com.discord from waits"});

    // A frame without clicks pushes nothing.
    EXPECT_EQ(r.frame(), Strings{});
}

// The settings screen pushes no padding for its margin; its tooltips keep their own.
TEST(AppLists, TooltipsArePaddedOnAnUnpaddedScreen) {
    ListsRig r;
    // With no screen padding, any padding a tooltip shows must come from the tooltip itself.
    r.gui.padding = 0;
    r.frame();
    for (const char* anchor : {"×", "Your call"}) {
        r.frame();
        const testing::PaintedText* t = r.gui.find(anchor);
        ASSERT_NE(t, nullptr) << anchor;
        r.gui.move_pointer(testing::centre(*t));
        r.frame();
        // Dear ImGui names the first tooltip window this way.
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_TRUE(tip && tip->Active) << "no tooltip over " << anchor;
        EXPECT_EQ(tip->WindowPadding.x, theme::TOOLTIP_PADDING_X) << anchor;
        EXPECT_EQ(tip->WindowPadding.y, theme::TOOLTIP_PADDING_Y) << anchor;
        // Moves the pointer off screen, so the tooltip closes before the next anchor is tried.
        r.gui.move_pointer(ImVec2(-1, -1));
    }
}

TEST(AppLists, ChipsSayWhoDecides) {
    ListsRig r;
    App& app = r.app();
    app.config.counts = apps({{"org.reader", "Reader"}});
    const std::string checks = "Tollwick checks each app once. Tap its verdict to make your own call.";
    const std::string sign_in = "Sign in and Tollwick checks each app for you. Until then, tap Your call.";

    r.frame();
    EXPECT_TRUE(r.gui.shows("Your call"));
    EXPECT_TRUE(r.gui.shows(sign_in));
    // Signed in, the unjudged row waits on Tollwick's check, and the hint changes with it.
    r.sign_in();
    r.frame();
    EXPECT_TRUE(r.gui.shows("Checking…"));
    EXPECT_TRUE(r.gui.shows(checks));
    EXPECT_FALSE(r.gui.shows("Your fare is Single fare"));

    // A parked request makes it the person's call again, and the plan note replaces the hint.
    r.set_shared([](WorkerShared& w) { w.waiting = {"org.reader"}; });
    r.frame();
    EXPECT_TRUE(r.gui.shows("Your call"));
    EXPECT_TRUE(r.gui.shows("Your fare is Single fare"));
    EXPECT_FALSE(r.gui.shows(checks));
    // A parked request for an app on neither list still shows the fare note, but Reader's chip
    // goes back to "Checking…".
    r.set_shared([](WorkerShared& w) { w.waiting = {"org.other"}; });
    r.frame();
    EXPECT_TRUE(r.gui.shows("Checking…"));
    EXPECT_TRUE(r.gui.shows("Your fare is Single fare"));

    // Signed out with every app judged, or none listed: Tollwick's hint.
    r.set_shared([](WorkerShared& w) { w = WorkerShared{}; w.status.state = AccountStatus::SignedOut{}; });
    // A judged row is no one's call, so even signed out the hint reads as Tollwick's.
    app.verdicts["org.reader"] = Verdict::Leisure;
    r.frame();
    EXPECT_TRUE(r.gui.shows(checks));
    app.config.counts.clear();
    r.frame();
    EXPECT_TRUE(r.gui.shows(checks));
    EXPECT_TRUE(r.gui.shows("Add a reading app…"));
}

TEST(AppLists, AddAppMenuOpensUnderOneListAndMovesToTheOther) {
    ListsRig r;
    App& app = r.app();
    // Reader is already on a list, Firefox is a browser and tollwick is dropped too, while Anki's
    // two copies collapse into one, leaving Anki and Zim.
    r.rig.platform.running = {{"org.zim", "Zim"}, {"org.reader", "Reader"}, {"firefox", "Firefox"},
                              {"org.anki", "Anki"}, {"org.anki", "Anki"}, {"tollwick", "Tollwick"}};
    // Opening the menu pushes nothing; it only takes a snapshot of the running apps into
    // app.running_apps.
    EXPECT_EQ(r.click("Add a reading app…"), Strings{});
    ASSERT_TRUE(app.running_apps);
    EXPECT_EQ(names(*app.running_apps), (Strings{"org.anki Anki", "org.zim Zim"}));
    EXPECT_FALSE(app.add_to_waits);
    r.frame();
    EXPECT_EQ(r.count("Choose from Applications…"), 1u);
    EXPECT_EQ(r.count("Anki"), 1u);
    EXPECT_NE(r.below("Add a reading app…", "Pick an app that’s open now, or choose any app."), nullptr);
    // The menu opened under the counts list, so nothing of it appears below the waits heading.
    EXPECT_EQ(r.below("What waits until you’ve read", "Choose from Applications…"), nullptr);
    EXPECT_EQ(r.click("Anki"), Strings{"add org.anki Anki to counts"});
    EXPECT_EQ(r.click("Choose from Applications…"), Strings{"choose for counts"});

    // The menu list is the moment's: a new app shows only after the link is clicked again.
    r.rig.platform.running.push_back({"org.calibre", "calibre"});
    r.frame();
    EXPECT_FALSE(r.gui.shows("calibre"));

    // Opening the menu from the waits link takes a new snapshot, so calibre now appears, and it
    // moves the menu under that list.
    EXPECT_EQ(r.click("Add an app…"), Strings{});
    EXPECT_TRUE(app.add_to_waits);
    EXPECT_EQ(names(*app.running_apps), (Strings{"org.anki Anki", "org.calibre calibre", "org.zim Zim"}));
    r.frame();
    EXPECT_EQ(r.count("Choose from Applications…"), 1u);
    EXPECT_NE(r.below("What waits until you’ve read", "Choose from Applications…"), nullptr);
    EXPECT_EQ(r.click("calibre"), Strings{"add org.calibre calibre to waits"});
    EXPECT_EQ(r.click("Choose from Applications…"), Strings{"choose for waits"});
}

TEST(AppLists, WithNothingNewRunningTheMenuOffersOnlyTheChooser) {
    ListsRig r;
    // Reader and Discord are listed and Chrome is a browser, so no running app is left to offer.
    r.rig.platform.running = {{"org.reader", "Reader"}, {"google-chrome", "Google Chrome"}, {"com.discord", "Discord"}};
    r.click("Add an app…");
    r.frame();
    EXPECT_TRUE(r.gui.shows("Choose an app to add."));
    EXPECT_FALSE(r.gui.shows("Google Chrome"));
    EXPECT_EQ(r.click("Choose from Applications…"), Strings{"choose for waits"});
}

// A chooser that fails says so beside the button that asked, not at the foot of the
// screen, out of view at a large scale; the next menu starts without it.
TEST(AppLists, AChooserThatFailsSaysSoBesideItsButton) {
    ListsRig r;
    // The platform's chooser is set to fail with a status message.
    r.rig.platform.chosen = err(platform::ChooserError{platform::ChooserError::Kind::Failed, "zenity ended with status 255"});
    r.click("Add an app…");
    const std::vector<std::string> asked = r.click("Choose from Applications…");
    ASSERT_EQ(asked, Strings{"choose for waits"});
    // Dispatching the chooser action runs the failing chooser; the menu opened for waits is the
    // one that asked.
    r.app().dispatch(Action{Action::ChooseApp{true}});
    r.frame();
    const testing::PaintedText* button = r.gui.find("Choose from Applications…");
    const testing::PaintedText* failure = r.gui.find_prefix("Couldn’t open the app chooser");
    ASSERT_TRUE(button && failure);
    // The failure sits within 30 points below the button and above the lists note, so it stays in
    // view next to the button.
    EXPECT_GT(failure->min.y, button->max.y);
    EXPECT_LT(failure->min.y - button->max.y, 30.0f);
    EXPECT_LT(failure->min.y, r.gui.find(lists_note(false, "computer"))->min.y);

    // Opening either menu again clears the old failure.
    r.click("Add a reading app…");
    r.frame();
    EXPECT_FALSE(r.gui.find_prefix("Couldn’t open the app chooser"));
}

TEST(AppLists, LongAndForeignNamesStayInsideTheWindow) {
    ListsRig r;
    // The 200 trailing x's push the name past the 400-point width, so it has to be cut with an
    // ellipsis.
    const std::string long_name = "Ein sehr langer Name für ein Lesegerät mit allem Drum und Dran " + std::string(200, 'x');
    r.app().config.counts = {{"org.long", long_name}, {"org.ru", "Читалка"}};
    // An empty name must still lay out as a row.
    r.app().config.waits = {{"org.jp", "日本語のアプリ"}, {"org.empty", ""}};
    r.rig.platform.running = {{"org.big", std::string(500, 'M')}};
    r.click("Add an app…");
    r.frame();
    EXPECT_TRUE(r.gui.shows("Читалка"));
    EXPECT_TRUE(r.gui.find_prefix("Ein sehr langer Name")->text.ends_with("…"));
    EXPECT_TRUE(r.gui.find_prefix("MMM")->text.ends_with("…"));
    // all_inside checks every painted text, the truncated menu entry of 500 M's included.
    EXPECT_TRUE(r.all_inside());
}

TEST(AppLists, NoteOnBothLists) {
    EXPECT_EQ(lists_note(true, "computer"),
              "An app can’t be on both lists. On Season pass, Tollwick won’t quit while the fare is due.");
    // Without the season pass, the second sentence talks about quitting on a computer instead of
    // the fare.
    EXPECT_EQ(lists_note(false, "computer"), "An app can’t be on both lists. On a computer, quitting Tollwick lifts the lock.");
    ListsRig r;
    r.app().season_pass = true;
    r.frame();
    EXPECT_TRUE(r.gui.shows(lists_note(true, "computer")));
}

}  // namespace
}  // namespace tollwick::views
