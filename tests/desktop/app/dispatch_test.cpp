/*
 * Tests how the App handles each Action given to dispatch, on rigs built from fakes: list edits
 * saved to apps.json and labelled in the ledger, the chooser's outcomes, screen changes, fare
 * rules, verdicts, emergency passes and quitting. Each test checks the App's fields, the analytics
 * events recorded, the commands drained from the worker's queue and rows read straight from the
 * ledger file. rig.events() and rig.commands() both clear what they return, so tests call them to
 * throw away earlier output before the step they check. The last test calls running_apps on a bare
 * fake platform, with no App.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "app_rig.h"

namespace tollwick {
namespace {

using testing::AppRig;

using Names = std::vector<std::string>;

// These four match the rig's default Setup entry for entry: Reader and Notes on the counts list,
// Discord and Steam on the waits list.
const AppRef discord{"com.discord", "Discord"};
const AppRef steam{"com.steam", "Steam"};
const AppRef reader{"org.reader", "Reader"};
const AppRef notes{"org.notes", "Notes"};

// Hands the Action to the App at once, with no frame run.
void dispatch(AppRig& rig, Action a) { rig.app->dispatch(std::move(a)); }

TEST(Dispatch, AddingAnAppMovesItToTheEndOfTheChosenList) {
    AppRig rig;
    // Set beforehand so the test can see that adding an app clears it.
    rig.app->running_apps = std::vector<AppRef>{discord};
    // The false flag picks the counts list; Discord starts on the waits list, so it moves to the
    // end of counts and waits keeps only Steam.
    dispatch(rig, Action{Action::AddApp{discord, false}});
    const Config want{{reader, notes, discord}, {steam}};
    EXPECT_EQ(rig.app->config, want);
    EXPECT_EQ(Config::load(rig.dir.file("apps.json")).config, want);
    EXPECT_FALSE(rig.app->running_apps);
    EXPECT_EQ(rig.properties_of("app added"), (json::Value{{"list", "counts"}}));
    EXPECT_EQ(rig.events(), Names{"app added"});
    EXPECT_EQ(*rig.ledger->label("app:com.discord"), "Discord");

    // Several actions of one frame apply in order, each seeing the one before.
    dispatch(rig, Action{Action::AddApp{{"org.new", "New"}, true}});
    // Adding and then removing org.new on the waits list leaves the lists as before; properties_of
    // finds the first "app removed" event recorded since events() last cleared them.
    dispatch(rig, Action{Action::RemoveApp{"org.new", true}});
    EXPECT_EQ(rig.app->config, want);
    EXPECT_EQ(rig.properties_of("app removed"), (json::Value{{"list", "waits"}}));
}

TEST(Dispatch, RemovingTakesEveryEntryWithTheId) {
    std::vector<AppRef> list{reader, notes, reader, steam};
    // Both Reader entries go; the next call shows matching is case-sensitive, since "ORG.NOTES"
    // removes nothing.
    remove_from_list(list, "org.reader");
    EXPECT_EQ(list, (std::vector<AppRef>{notes, steam}));
    remove_from_list(list, "ORG.NOTES");
    EXPECT_EQ(list.size(), 2u);

    AppRig::Setup setup;
    setup.config = Config{{reader, reader, notes}, {}};
    AppRig rig(setup);
    dispatch(rig, Action{Action::RemoveApp{"org.reader", false}});
    EXPECT_EQ(rig.app->config.counts, std::vector<AppRef>{notes});
    // Only the chosen list is touched.
    dispatch(rig, Action{Action::RemoveApp{"org.notes", true}});
    EXPECT_EQ(rig.app->config.counts, std::vector<AppRef>{notes});
}

TEST(Dispatch, AFailedSaveKeepsTheListsInMemory) {
    AppRig rig;
    // A folder that does not exist makes saving the lists fail.
    rig.app->config_path = rig.dir.file("missing/apps.json");
    dispatch(rig, Action{Action::RemoveApp{"com.steam", true}});
    // The removal still holds in memory (waits goes from Discord and Steam to Discord alone) while
    // the error is set.
    EXPECT_EQ(rig.app->config.waits, std::vector<AppRef>{discord});
    ASSERT_TRUE(rig.app->error);
    // A later success leaves the text on screen.
    rig.app->set_error({});
    EXPECT_TRUE(rig.app->error);
}

TEST(Dispatch, ChoosingAnApp) {
    using platform::ChooserError;
    // Wraps a picked app as a chooser result that holds an app.
    auto picked = [](platform::AppInfo app) { return platform::Chosen(std::optional<platform::AppInfo>(app)); };
    struct Case {
        const char* name;
        platform::Chosen chosen;
        bool added;
        std::optional<std::string> error;
    };
    // Each case gives what the fake chooser returns, whether a third waits entry should appear,
    // and the chooser_error text; a browser, an app already listed and a pick with no id add
    // nothing and set no error.
    const Case cases[] = {
        {"cancelled", std::optional<platform::AppInfo>{}, false, {}},
        {"a browser", picked({"firefox", "Firefox"}), false, {}},
        {"already listed", picked({"com.steam", "Steam"}), false, {}},
        {"no id", picked({"", "Nameless"}), false, {}},
        {"a new app", picked({"org.game", "Game"}), true, {}},
        // Never a silent cancel.
        {"no chooser", err(ChooserError{ChooserError::Kind::Failed, "zenity ended with status 255"}), false,
         "Couldn\u2019t open the app chooser: zenity ended with status 255"},
        {"not installed", err(ChooserError{ChooserError::Kind::NotInstalled, "the chosen app isn\u2019t installed"}),
         false, "Nothing was added: the chosen app isn\u2019t installed."},
    };
    // A fresh rig per case, so one case's additions and events can't reach the next.
    for (const Case& c : cases) {
        AppRig rig;
        rig.platform.chosen = c.chosen;
        dispatch(rig, Action{Action::ChooseApp{true}});
        EXPECT_EQ(rig.platform.chooser_shown,
                  (std::vector<std::pair<std::string, std::string>>{{"Choose an app for Tollwick\u2019s list.", "Add"}}))
            << c.name;
        // Waits starts with Discord and Steam, so an added app makes three.
        EXPECT_EQ(rig.app->config.waits.size(), c.added ? 3u : 2u) << c.name;
        if (c.added) {
            EXPECT_EQ(rig.app->config.waits.back(), (AppRef{"org.game", "Game"}));
        }
        EXPECT_EQ(rig.events(), c.added ? Names{"app added"} : Names{}) << c.name;
        // Said beside the chooser's button, not at the foot of the screen.
        EXPECT_EQ(rig.app->chooser_error, c.error) << c.name;
        EXPECT_EQ(rig.app->error, std::nullopt) << c.name;
    }
}

TEST(Dispatch, ShowScreenRefreshesAndLetsWaitingAppsBeAskedAgain) {
    AppRig rig;
    // With Reader in front, the first frame queues two Classify commands; counting them also
    // drains the queue.
    rig.front("org.reader", "Reader", 100);
    rig.frame();
    ASSERT_EQ(rig.count_commands<Command::Classify>(), 2u);
    // Reader is marked as waiting, and running_apps and focused_field are set, so the resets that
    // ShowScreen does can be seen.
    rig.worker_shared->update([](WorkerShared& w) { w.waiting = {"org.reader"}; });
    rig.app->running_apps = std::vector<AppRef>{};
    rig.app->focused_field = "code";

    dispatch(rig, Action{Action::ShowScreen{Screen::Settings}});
    EXPECT_EQ(rig.app->screen, Screen::Settings);
    EXPECT_FALSE(rig.app->running_apps);
    EXPECT_EQ(rig.app->focused_field, "");
    EXPECT_TRUE(rig.worker_shared->copy().waiting.empty());
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);
    // One second later the frame asks Classify for org.reader again, because ShowScreen emptied
    // the waiting set.
    rig.frame_after(1);
    std::vector<std::string> asked;
    for (const Command& c : rig.commands())
        if (auto* k = std::get_if<Command::Classify>(&c.kind)) asked.push_back(k->key);
    EXPECT_EQ(asked, Names{"org.reader"});
}

TEST(Dispatch, SetRules) {
    AppRig rig;
    // Bank mode with a rate of 180 and rollover on; the event reports goal_minutes as null for
    // this mode.
    dispatch(rig, Action{Action::SetRules{Rules{Mode::Bank{180, true}}}});
    EXPECT_EQ(*rig.ledger->rules(), (Rules{Mode::Bank{180, true}}));
    EXPECT_EQ(rig.app->rules, (Rules{Mode::Bank{180, true}}));
    EXPECT_EQ(rig.properties_of("fare rules changed"),
              (json::Value{{"mode", "bank"}, {"goal_minutes", nullptr}, {"rate", 180}, {"rollover", true}}));
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);

    // A trigger that aborts every insert into rule_history makes the next save of rules fail.
    rig.raw.exec("CREATE TRIGGER no_rules BEFORE INSERT ON rule_history BEGIN SELECT RAISE(ABORT, 'no'); END");
    dispatch(rig, Action{Action::SetRules{Rules{}}});
    // The failed save keeps the earlier rules, sets the error and queues no SyncNow.
    EXPECT_EQ(rig.app->rules, (Rules{Mode::Bank{180, true}}));
    EXPECT_TRUE(rig.app->error);
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 0u);
}

TEST(Dispatch, OpenJudgeAndWorkerCommands) {
    AppRig rig;
    rig.app->show_screen(Screen::Lock);
    // Clears the window commands from showing the lock screen, so only the hide from opening the
    // app is left to check.
    rig.window.take_commands();
    dispatch(rig, Action{Action::OpenApp{"org.reader"}});
    EXPECT_EQ(rig.platform.opened, Names{"org.reader"});
    EXPECT_EQ(rig.window.take_commands(), Names{"visible 0"});
    // Drains what opening queued, so the SyncNow count below comes from the verdict alone.
    rig.commands();

    dispatch(rig, Action{Action::Judge{"org.notes", Verdict::Learning}});
    EXPECT_EQ(rig.app->verdicts["org.notes"], Verdict::Learning);
    EXPECT_EQ(rig.properties_of("reading judged"), (json::Value{{"counts", true}, {"scope", "app"}}));
    // The verdict is stored under the key with the "app:" prefix, as the text "learning".
    EXPECT_EQ(rig.raw.one("SELECT verdict FROM verdicts WHERE key = 'app:org.notes'"), "learning");
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);

    dispatch(rig, Action{Action::Worker{Command{Command::SignIn{"reader@example.org"}}}});
    auto sent = rig.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<Command::SignIn>(sent[0].kind).email, "reader@example.org");
    // No update framework on this platform: nothing happens.
    dispatch(rig, Action{Action::CheckForUpdates{}});
    EXPECT_EQ(rig.window.take_commands(), Names{});
    EXPECT_EQ(rig.commands().size(), 0u);
}

TEST(Dispatch, EmergencyPasses) {
    // Single fare: never granted.
    {
        AppRig rig;
        // The default rig has no season pass, so the pass is refused with an error and no event.
        dispatch(rig, Action{Action::EmergencyPass{}});
        EXPECT_EQ(rig.app->error, "No emergency passes left this week.");
        EXPECT_EQ(rig.events(), Names{});
    }
    AppRig::Setup setup;
    setup.season_pass = true;
    AppRig rig(setup);
    rig.app->show_screen(Screen::Lock);
    rig.events();
    rig.commands();
    // The first pass hides the lock screen, unlocks the status, sets pass_until and leaves one
    // pass.
    dispatch(rig, Action{Action::EmergencyPass{}});
    EXPECT_EQ(rig.app->screen, Screen::Hidden);
    EXPECT_EQ(rig.app->passes_left, 1u);
    EXPECT_TRUE(rig.app->status.pass_until);
    EXPECT_FALSE(rig.app->status.locked);
    EXPECT_EQ(rig.properties_of("emergency pass used"), (json::Value{{"passes_left", 1}}));
    EXPECT_EQ(rig.count_commands<Command::SyncNow>(), 1u);
    dispatch(rig, Action{Action::EmergencyPass{}});
    // The second of these uses the last pass and the third is refused, leaving zero.
    dispatch(rig, Action{Action::EmergencyPass{}});
    EXPECT_EQ(rig.app->error, "No emergency passes left this week.");
    EXPECT_EQ(rig.app->passes_left, 0u);
}

TEST(Dispatch, QuitIsRefusedOnlyOnSeasonPassWhileLocked) {
    AppRig::Setup setup;
    setup.season_pass = true;
    AppRig rig(setup);
    rig.events();
    // Under the default rules at start, each Quit is refused; the first also shows the menu, which
    // is why "screen viewed" sits between the two refusals.
    dispatch(rig, Action{Action::Quit{}});
    dispatch(rig, Action{Action::Quit{}});
    EXPECT_FALSE(rig.window.quit_sent);
    EXPECT_EQ(rig.app->screen, Screen::Menu);
    EXPECT_TRUE(rig.app->strict_blocked_sent);
    EXPECT_EQ(rig.properties_of("strict fare blocked"), (json::Value{{"action", "quit"}}));
    EXPECT_EQ(rig.events(), (Names{"strict fare blocked", "screen viewed", "strict fare blocked"}));

    // After a daily goal of zero minutes is stored and refresh reloads the status, Quit goes
    // through.
    ASSERT_TRUE(rig.ledger->set_rules(Rules{Mode::DailyGoal{0}}));
    rig.refresh();
    dispatch(rig, Action{Action::Quit{}});
    EXPECT_TRUE(rig.window.quit_sent);

    // Without a season pass, Quit goes through even from the lock screen.
    AppRig single;
    single.app->show_screen(Screen::Lock);
    dispatch(single, Action{Action::Quit{}});
    EXPECT_TRUE(single.window.quit_sent);
}

TEST(RunningApps, OnlyNamedAppsOtherThanThisOne) {
    platform::fake::FakePlatform os;
    // Entries with an empty id or name are dropped, and so is the "tollwick" id; the rest keep
    // their order.
    os.running = {{"org.reader", "Reader"}, {"", "No id"}, {"org.blank", ""}, {"tollwick", "Tollwick"}, {"xterm", "XTerm"}};
    EXPECT_EQ(running_apps(os), (std::vector<AppRef>{reader, {"xterm", "XTerm"}}));
}

}  // namespace
}  // namespace tollwick
