/*
 * Tests the menu screen through MenuRig, which draws menu_screen into a 300 by 800 window with
 * padding 10 and starts signed out. Some tests click painted rows and compare the actions they
 * append, described as text. Others call the line builders (counting_line, waits_line, sync_line,
 * menu_rows) directly and compare whole StatusLine values. The account state lives in the worker's
 * shared record and changes through set_shared. Everything else is set on the App between frames.
 */
#include "desktop/views/menu.h"

#include <gtest/gtest.h>

#include "desktop/text/shaping.h"
#include "desktop/views/helpers.h"
#include "screen_rig.h"

namespace tollwick::views {
namespace {

using testing::ScreenRig;
using Strings = std::vector<std::string>;

struct MenuRig : ScreenRig {
    explicit MenuRig(testing::AppRig::Setup setup = {})
        : ScreenRig(menu_screen, ImVec2(300, 800), 10, std::move(setup)) {
        // Starting signed out is what makes the "Sign in…" row show by default.
        set_shared([](WorkerShared& w) { w.status.state = AccountStatus::SignedOut{}; });
    }

    // With no last sync the signed-in sync line reads "syncing…".
    void sign_in(std::optional<std::int64_t> last_sync = std::nullopt) {
        set_shared([&](WorkerShared& w) { w.status.state = AccountStatus::SignedIn{last_sync, "ada@example.com"}; });
    }
    void open_session(const std::string& source) {
        // Opens a session with the given source and an Unknown verdict, so the verdict comes from
        // App::verdicts or the account state.
        app().open_session = OpenSession{Session{"id", source, "linux-d1", 0, 60, Verdict::Unknown}, 0};
    }
    // The lines as a person reads them, without the isolate controls around names.
    StatusLine counting() { return plain(counting_line(app(), rig.worker_shared->copy())); }
    StatusLine waits() { return plain(waits_line(app())); }
    // Only the detail is stripped of isolate controls; the label and colours compare as they are.
    static StatusLine plain(StatusLine line) {
        line.detail = text::without_isolates(line.detail);
        return line;
    }
};

TEST(MenuScreen, EachRowAppendsItsActionAndOnlyTheRowsThatApplyShow) {
    MenuRig menu;
    menu.frame();
    // With no passes left and no update framework in the rig, neither row is drawn.
    for (const char* absent : {"Use an emergency pass (0 left)", "Check for updates…"})
        EXPECT_EQ(menu.gui.find_prefix(absent), nullptr) << absent;
    // Each row click yields exactly one action, taken from the three frames of a press and
    // release.
    EXPECT_EQ(menu.click("This week"), Strings{"show 4"});
    EXPECT_EQ(menu.click("Sign in…"), Strings{"show 5"});
    EXPECT_EQ(menu.click("Settings…"), Strings{"show 3"});
    EXPECT_EQ(menu.click("Quit Tollwick"), Strings{"quit"});

    // Season pass while locked with passes left: the emergency pass row.
    menu.app().season_pass = true;
    menu.app().status.locked = true;
    menu.app().passes_left = 2;
    EXPECT_EQ(menu.click("Use an emergency pass (2 left)"), Strings{"emergency pass"});
    // The unary plus turns each capture-less lambda into a plain function pointer, so the list has
    // one element type. Each change undoes one of the three conditions the emergency row needs.
    for (auto change : {+[](App& a) { a.passes_left = 0; }, +[](App& a) { a.status.locked = false; },
                        +[](App& a) { a.season_pass = false; }}) {
        menu.app().season_pass = true;
        menu.app().status.locked = true;
        menu.app().passes_left = 2;
        change(menu.app());
        menu.frame();
        EXPECT_EQ(menu.gui.find_prefix("Use an emergency pass"), nullptr);
    }

    // Signed in: no "Sign in…".
    menu.sign_in();
    menu.frame();
    EXPECT_FALSE(menu.gui.shows("Sign in…"));
    EXPECT_TRUE(menu.gui.shows("Settings…"));
}

TEST(MenuScreen, UpdateRowOnlyWithAnUpdateFramework) {
    MenuRig menu;
    // Builds the row texts for the given sign-in and update flags, without drawing.
    auto texts = [&](bool signed_in, bool updates) {
        Strings out;
        for (const MenuRow& r : menu_rows(menu.app(), signed_in, updates)) out.push_back(r.text);
        return out;
    };
    EXPECT_EQ(texts(true, true), (Strings{"This week", "Settings…", "Check for updates…", "Quit Tollwick"}));
    EXPECT_EQ(texts(false, false), (Strings{"This week", "Sign in…", "Settings…", "Quit Tollwick"}));
    const std::vector<MenuRow> rows = menu_rows(menu.app(), true, true);
    // The update row sits third when signed in with updates, between "Settings…" and quit.
    EXPECT_EQ(testing::describe(rows[2].action), "check for updates");
}

TEST(MenuScreen, CountingLineNamesWhatTheMeterDoes) {
    MenuRig menu;
    App& app = menu.app();
    app.config = Config{{{"org.reader", "Reader"}, {"org.notes", "Notes"}}, {{"com.discord", "Discord"}}};

    // With no open session the line is idle and muted, and its detail lists the counted apps
    // joined by "or".
    EXPECT_EQ(menu.counting(), (StatusLine{theme::IDLE_DOT, std::nullopt, "Not counting", theme::MUTED,
                                           " · open Reader or Notes"}));
    app.config.counts.clear();
    // An empty counts list falls back to "nothing yet".
    EXPECT_EQ(menu.counting().detail, " · open nothing yet");

    app.config.counts = {{"org.reader", "Reader"}};
    menu.open_session("app:org.reader");
    // Unknown verdict: signed out it is the person's call; signed in, Tollwick checks.
    EXPECT_EQ(menu.counting(), (StatusLine{theme::HIGHLIGHT, std::nullopt, "Your call", theme::INK,
                                           " · does Reader count? Say so in Settings"}));
    menu.sign_in();
    EXPECT_EQ(menu.counting(), (StatusLine{theme::HIGHLIGHT, std::nullopt, "Checking", theme::INK,
                                           " · Reader counts once Tollwick knows it’s reading"}));
    // A classifier request parked for this app makes it the person's call again.
    menu.set_shared([](WorkerShared& w) { w.waiting = {"org.reader"}; });
    // A parked request for the session's own app id turns it back to the person's call. A request
    // for another app leaves the line at "Checking".
    EXPECT_EQ(menu.counting().label, "Your call");
    menu.set_shared([](WorkerShared& w) { w.waiting = {"org.other"}; });
    EXPECT_EQ(menu.counting().label, "Checking");

    // A known verdict for the app overrides the sign-in wording.
    app.verdicts["org.reader"] = Verdict::Learning;
    EXPECT_EQ(menu.counting(), (StatusLine{theme::SUCCESS, std::nullopt, "Counting", theme::INK, " · Reader"}));
    app.verdicts["org.reader"] = Verdict::Leisure;
    EXPECT_EQ(menu.counting(),
              (StatusLine{theme::PUNCH_OUTLINE, std::nullopt, "Doesn’t count", theme::MUTED, " · Reader"}));

    // An app on neither list goes by its id; one on the waits list by its name there.
    menu.open_session("app:net.unlisted");
    // An app on neither list is named by its bare id. An app on the waits list takes its name from
    // there.
    EXPECT_EQ(menu.counting().detail, " · net.unlisted counts once Tollwick knows it’s reading");
    menu.open_session("app:com.discord");
    EXPECT_EQ(menu.counting().detail, " · Discord counts once Tollwick knows it’s reading");
}

TEST(MenuScreen, LongReadingNamesFallBackToAReadingApp) {
    MenuRig menu;
    // Two long names give way to the generic "a reading app", while one short name is shown as it
    // is.
    menu.app().config.counts = {{"a", "Encyclopaedia Britannica Deluxe Reader"}, {"b", "Another Long Reader"}};
    menu.frame();
    EXPECT_TRUE(menu.gui.shows("Not counting · open a reading app"));
    menu.app().config.counts = {{"a", "Kindle"}};
    menu.frame();
    EXPECT_TRUE(menu.gui.shows("Not counting · open Kindle"));
}

TEST(MenuScreen, WaitsLineFollowsTheLockAndTheLastStop) {
    MenuRig menu;
    App& app = menu.app();
    app.config.waits = {{"com.discord", "Discord"}};
    app.status.locked = true;
    // Locked with one waiting app: the Locked icon and a singular verb.
    EXPECT_EQ(menu.waits(),
              (StatusLine{std::nullopt, theme::Icon::Locked, "", theme::MUTED, "Discord waits for the fare"}));
    app.config.waits.push_back({"com.steam", "Steam"});
    // Two names are joined with "and" and take the plural verb. An empty list reads "nothing yet",
    // also plural.
    EXPECT_EQ(menu.waits().detail, "Discord and Steam wait for the fare");
    app.config.waits.clear();
    EXPECT_EQ(menu.waits().detail, "nothing yet wait for the fare");
    app.status.locked = false;
    // Unlocked switches to the Unlocked icon and "are open", or "is open" for a single app.
    EXPECT_EQ(menu.waits(),
              (StatusLine{std::nullopt, theme::Icon::Unlocked, "", theme::MUTED, "nothing yet are open"}));
    app.config.waits = {{"com.discord", "Discord"}};
    EXPECT_EQ(menu.waits().detail, "Discord is open");

    // Once the meter has stopped an app, the line names the last stop, locked or not.
    app.blocked_bundle = "Steam";
    // Monday plus 15 hours and 7 minutes prints as 3:07 PM. Five minutes past midnight is 12:05
    // AM, and noon is 12:00 PM.
    app.blocked_at = local_time(testing::monday + 15 * testing::hour + 7 * 60);
    EXPECT_EQ(menu.waits(), (StatusLine{std::nullopt, theme::Icon::Locked, "", theme::MUTED, "Closed Steam at 3:07 PM"}));
    app.blocked_at = local_time(testing::monday + 5 * 60);
    EXPECT_EQ(menu.waits().detail, "Closed Steam at 12:05 AM");
    app.blocked_at = local_time(testing::monday + 12 * testing::hour);
    EXPECT_EQ(menu.waits().detail, "Closed Steam at 12:00 PM");
}

TEST(MenuScreen, SyncLineShowsTheErrorInPlaceOfTheAge) {
    WorkerShared shared;
    shared.status.state = AccountStatus::SignedOut{};
    // The sync line is built straight from a shared record, the word "computer" and a now of 1000.
    EXPECT_EQ(sync_line(shared, "computer", 1000),
              (StatusLine{std::nullopt, theme::Icon::Mark, "", theme::MUTED, "Fares count on this computer only"}));
    shared.status.state = AccountStatus::CodeSent{"ada@example.com", false};
    // A sent code is not yet signed in, so the line still says fares stay on this computer.
    EXPECT_EQ(sync_line(shared, "computer", 1000).detail, "Fares count on this computer only");
    shared.status.state = AccountStatus::SignedIn{std::nullopt, "ada"};
    EXPECT_EQ(sync_line(shared, "computer", 1000).detail, "One fare on every device · syncing…");
    shared.status.state = AccountStatus::SignedIn{880, "ada"};
    // A last sync at 880 against a now of 1000 is 120 seconds, shown as "2 min ago".
    EXPECT_EQ(sync_line(shared, "computer", 1000).detail, "One fare on every device · synced 2 min ago");
    shared.error = "sync failed: offline";
    // Any error replaces the whole detail, age included.
    EXPECT_EQ(sync_line(shared, "computer", 1000).detail, "sync failed: offline");
}

TEST(MenuScreen, DrawsTheTicketCardAndTheStrictNote) {
    testing::AppRig::Setup setup;
    setup.rules = Rules{Mode::DailyGoal{20}};
    MenuRig menu(setup);
    // 450 seconds is painted as "7", so whole minutes are floored.
    menu.app().status.read_today = 7 * 60 + 30;
    menu.app().status.locked = true;
    menu.frame();
    EXPECT_TRUE(menu.gui.shows("7"));
    EXPECT_TRUE(menu.gui.shows("of 20 min"));
    EXPECT_TRUE(menu.gui.shows("Fares count on this computer only"));
    // The strict note shows only once strict_blocked_sent is set.
    EXPECT_FALSE(menu.gui.find_prefix("Season pass keeps"));
    menu.app().strict_blocked_sent = true;
    menu.frame();
    EXPECT_TRUE(menu.gui.shows("Season pass keeps Tollwick running until today’s fare is paid. An emergency pass "
                               "opens everything for 15 minutes."));

    // In bank mode, a bank of 600 paints as "10" and the card names the rig's waits list.
    menu.app().rules = Rules{Mode::Bank{60, false}};
    menu.app().status.bank = 600;
    menu.frame();
    EXPECT_TRUE(menu.gui.shows("Good on Discord and Steam."));
    EXPECT_TRUE(menu.gui.shows("10"));
}

TEST(MenuScreen, BadInputLaysOutInsideTheWindow) {
    MenuRig menu;
    App& app = menu.app();
    // Long names, several scripts, maximal counters, a zero goal and a long error all go into one
    // frame, and each frame must keep every text inside the padding.
    const std::string long_name(120, 'W');
    app.config = Config{{{"x", long_name}, {"y", "Читалка"}, {"z", "日本語リーダー"}},
                        {{"w", long_name + " " + long_name}, {"v", "Ἀθῆναι"}}};
    app.status.read_today = UINT64_MAX;
    app.status.bank = UINT64_MAX;
    app.status.locked = true;
    app.rules = Rules{Mode::DailyGoal{0}};
    app.blocked_bundle = long_name;
    menu.sign_in();
    menu.set_shared([&](WorkerShared& w) { w.error = long_name; });
    menu.open_session("app:x");
    menu.frame();
    EXPECT_TRUE(menu.all_inside());
    app.rules = Rules{Mode::Bank{20, true}};
    app.open_session.reset();
    menu.frame();
    EXPECT_TRUE(menu.all_inside());
    // The largest goal is printed in full rather than cut or wrapped out of the window.
    app.rules = Rules{Mode::DailyGoal{UINT32_MAX}};
    menu.frame();
    EXPECT_TRUE(menu.all_inside());
    EXPECT_TRUE(menu.gui.shows("of 4294967295 min"));
}

}  // namespace
}  // namespace tollwick::views
