/*
 * Tests how a refresh turns the ledger's sessions, rules and plan into the App's shown state: fare
 * status, rules, passes, error, the tray ticket's text and image, and the statistics of the screen
 * shown. Each test builds an AppRig and changes the ledger through read(), set_rules or raw SQL.
 * It then calls rig.refresh() and checks the App's fields, the tray's list of set images and the
 * analytics messages. The App sees no change until the next refresh.
 */
#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

using testing::AppRig;
using testing::hour;

// One more session of reading earlier today.
void read(AppRig& rig, std::uint32_t secs) {
    // Adding the count of session rows gives each call its own start second, so ids never repeat:
    // the second call starts at time - 10800 + 1.
    const std::int64_t t = rig.clock.time - 3 * hour + rig.raw.rows("SELECT id FROM sessions").size();
    ASSERT_TRUE(rig.ledger->record(Session{"app:x@d@" + std::to_string(t), "app:x", "d", t, secs, Verdict::Learning}));
}

// The text is whole minutes, rounded down: 3725 s is 62 min 5 s, so "62". In bank mode it follows
// s.bank, so 7200 s read still shows "0".
TEST(TicketText, WholeMinutesReadOrBanked) {
    const Rules goal{Mode::DailyGoal{20}};
    const Rules bank{Mode::Bank{60, true}};
    FareStatus s;
    s.read_today = 59;
    EXPECT_EQ(ticket_text_for(s, goal), "0");
    s.read_today = 60;
    EXPECT_EQ(ticket_text_for(s, goal), "1");
    s.read_today = 3725;
    EXPECT_EQ(ticket_text_for(s, goal), "62");
    s.read_today = 7200;
    EXPECT_EQ(ticket_text_for(s, goal), "120");
    EXPECT_EQ(ticket_text_for(s, bank), "0");
    s.bank = 7200;
    EXPECT_EQ(ticket_text_for(s, bank), "120");
}

TEST(Refresh, TheTicketIsRedrawnWhenItsTextOrTheLockChanges) {
    AppRig rig;
    auto& images = rig.platform.tray->images;
    ASSERT_EQ(images.size(), 1u);  // the first ticket, drawn at start
    EXPECT_EQ(rig.app->ticket_text, "0");
    EXPECT_FALSE(rig.app->ticket_paid);
    // 59 s is still "0" minutes: the text is unchanged, so no new image is set.
    read(rig, 59);
    rig.refresh();
    EXPECT_EQ(images.size(), 1u);
    read(rig, 1);  // 60 seconds
    rig.refresh();
    EXPECT_EQ(images.size(), 2u);
    EXPECT_EQ(rig.app->ticket_text, "1");
    EXPECT_EQ(images.back().height, ticket_height);
    // The fare is paid while the text stays: the same picture is set once more.
    ASSERT_TRUE(rig.ledger->set_rules(Rules{Mode::DailyGoal{1}}));
    // A one-minute goal is met by the 60 s read, so the lock state changes while the text stays
    // "1".
    rig.refresh();
    EXPECT_EQ(images.size(), 3u);
    EXPECT_TRUE(rig.app->ticket_paid);
    EXPECT_EQ(images[2].rgba, images[1].rgba);
    // Nothing changed since the last refresh, so nothing is redrawn.
    rig.refresh();
    EXPECT_EQ(images.size(), 3u);
}

TEST(Refresh, WithoutATrayIconNoTicketIsDrawn) {
    AppRig::Setup setup;
    setup.tray = false;
    AppRig rig(setup);
    rig.refresh();
    EXPECT_EQ(rig.app->ticket_text, std::nullopt);
    EXPECT_TRUE(rig.platform.tray->images.empty());
}

TEST(Refresh, RulesFareAndPasses) {
    AppRig::Setup setup;
    setup.season_pass = true;
    AppRig rig(setup);
    ASSERT_TRUE(rig.ledger->set_rules(Rules{Mode::Bank{60, false}}));
    // 600 s is 10 minutes, the ticket text checked below.
    read(rig, 600);
    rig.refresh();
    EXPECT_EQ(rig.app->rules, (Rules{Mode::Bank{60, false}}));
    EXPECT_EQ(rig.app->status.read_today, 600u);
    EXPECT_FALSE(rig.app->status.locked);
    EXPECT_EQ(rig.app->passes_left, 2u);
    EXPECT_EQ(rig.app->ticket_text, "10");
    // "fare paid" goes once a day at most; the analytics thread drops repeats of a day.
    EXPECT_EQ(rig.properties_of("fare paid"), (json::Value{{"mode", "bank"}, {"minutes_read", 10}}));
    for (const auto& m : rig.messages) {
        // Every daily capture is keyed to the start of the rig clock's local day.
        if (auto* d = std::get_if<analytics::Message::CaptureDaily>(&m.value)) {
            EXPECT_EQ(d->day, local_day_start(local_time(rig.clock.time)));
        }
    }
    rig.events();

    // A failed status read keeps the last status and shows the error.
    rig.raw.exec("UPDATE settings SET value = 'broken' WHERE key = 'rules'");
    const FareStatus before = rig.app->status;
    rig.refresh();
    EXPECT_EQ(rig.app->status, before);
    EXPECT_EQ(rig.app->rules, (Rules{Mode::Bank{60, false}}));
    ASSERT_TRUE(rig.app->error);
    // rfind at position 0 checks that the error starts with this prefix.
    EXPECT_EQ(rig.app->error->rfind("the saved rules are unreadable: ", 0), 0u) << *rig.app->error;
    EXPECT_EQ(rig.events(), std::vector<std::string>{});
}

TEST(Refresh, ThePlanFollowsTheWorkerOnceKnown) {
    AppRig::Setup setup;
    setup.season_pass = true;
    AppRig rig(setup);
    rig.refresh();
    EXPECT_TRUE(rig.app->season_pass);  // no plan query has answered: the stored plan
    // Once the worker reports no plan, that answer replaces the stored season pass, and the passes
    // drop to 0.
    rig.worker_shared->update([](WorkerShared& w) { w.plan = false; });
    rig.refresh();
    EXPECT_FALSE(rig.app->season_pass);
    EXPECT_EQ(rig.app->passes_left, 0u);
}

TEST(Refresh, TheStrictMarkClearsOnceTheFareIsPaid) {
    AppRig::Setup setup;
    setup.season_pass = true;
    AppRig rig(setup);
    rig.app->strict_blocked_sent = true;
    rig.refresh();
    EXPECT_TRUE(rig.app->strict_blocked_sent);
    // A goal of zero minutes is met with nothing read, so the fare counts as paid.
    ASSERT_TRUE(rig.ledger->set_rules(Rules{Mode::DailyGoal{0}}));
    rig.refresh();
    EXPECT_FALSE(rig.app->strict_blocked_sent);
}

TEST(Refresh, StatisticsOfTheScreenShown) {
    AppRig rig;
    read(rig, 1200);
    rig.refresh();
    // Week statistics are only loaded while the Week screen is shown; devices_today only from the
    // Lock screen on.
    EXPECT_FALSE(rig.app->week);
    EXPECT_EQ(rig.app->devices_today, 0u);
    rig.app->show_screen(Screen::Lock);
    rig.refresh();
    EXPECT_EQ(rig.app->devices_today, 1u);
    rig.app->show_screen(Screen::Week);
    rig.refresh();
    ASSERT_TRUE(rig.app->week);
    ASSERT_TRUE(rig.app->season);
    EXPECT_EQ(rig.app->week->read_total, 1200u);
    EXPECT_EQ(rig.app->season->days.size(), 177u);  // a Tuesday
    EXPECT_EQ(rig.app->season->days.back(), Season::paid);
    // A failed statistic shows nothing; other screens keep the last values.
    rig.raw.exec("UPDATE labels SET name = X'00'");
    rig.raw.exec("INSERT INTO labels (key, name) VALUES ('app:x', X'00')");
    rig.refresh();
    EXPECT_FALSE(rig.app->week);
    rig.app->show_screen(Screen::Settings);
    rig.refresh();
    EXPECT_FALSE(rig.app->week);
    // Settings loads neither statistic here: week stays cleared by the failure and season keeps
    // its last value.
    EXPECT_TRUE(rig.app->season);
}

}  // namespace
}  // namespace tollwick
