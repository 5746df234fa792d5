// The built program on a real X server with real X apps, against loopback fakes of the
// authentication service, the backend, the analytics service and the classifier. Each
// scenario keeps its data folder, logs and screenshots under the build folder.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/ledger.h"
#include "core/records.h"
#include "core/rules.h"
#include "e2e/desktop.h"
#include "e2e/pixels.h"
#include "support/fake_backend.h"
#include "support/fake_clerk.h"
#include "support/fake_gateway.h"
#include "support/loopback_server.h"
#include "support/raw_db.h"

namespace tollwick::e2e {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using testing::FakeClerk;
using testing::FakeGateway;
using testing::LoopbackServer;
using testing::RawDb;

// The loopback ports built into the end-to-end program (tests/e2e/backend.json).
constexpr int clerk_port = 29471;
constexpr int backend_port = 29472;
constexpr int analytics_port = 29473;
constexpr int gateway_port = 29474;

// Records every captured analytics event.
class FakeAnalytics {
public:
    explicit FakeAnalytics(int port) {
        loopback_.server().Post("/i/v0/e/", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mu_);
                bodies_.push_back(req.body);
            }
            res.set_content("{\"status\":1}", "application/json");
        });
        loopback_.start(port);
    }

    // The properties of each event of that name, in arrival order.
    std::vector<nlohmann::json> events(const std::string& name) const {
        std::lock_guard lock(mu_);
        std::vector<nlohmann::json> out;
        for (const std::string& body : bodies_) {
            auto event = nlohmann::json::parse(body, nullptr, false);
            if (event.is_object() && event.value("event", "") == name) out.push_back(event["properties"]);
        }
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> bodies_;
    LoopbackServer loopback_;  // last, so it stops before the state its handler uses goes
};

// One session row as the ledger has it.
struct SessionRow {
    std::string source;
    std::int64_t active_secs = 0;
    std::string verdict;
};

class Scenario : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A compositor, as on a person's desktop.
        compositor_ = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"}, "/dev/null");
    }
    static void TearDownTestSuite() { compositor_.reset(); }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(TOLLWICK_E2E_OUT) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(data());
        if (!with_tray()) return;
        ASSERT_TRUE(wait_until([] { return output_of({"xwininfo", "-root", "-tree"}).find("\"panel\"") !=
                                          std::string::npos; }))
            << "the tray host did not come up";
    }

    // Whether the desktop has a tray host (set by the harness that starts the X server).
    virtual bool with_tray() const { return true; }

    void TearDown() override {
        screenshot(path("end.png"));
        apps_.clear();
        program_.reset();
        if (HasFailure()) std::cerr << "screenshots, logs and data are in " << dir_ << "\n";
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string data() const { return (dir_ / "data").string(); }
    std::string ledger_path() const { return data() + "/ledger.sqlite"; }

    // xterm counts as reading, xcalc waits for the fare. (xclock takes no input focus, so
    // a window manager never puts it in front.)
    void write_app_lists() {
        std::ofstream(data() + "/apps.json") << R"({"counts":[{"bundle_id":"xterm","name":"XTerm"}],)"
                                             << R"("waits":[{"bundle_id":"xcalc","name":"Calculator"}]})";
    }

    // The device as signed in earlier: its session file, and the session live at the service.
    void seed_signed_in() {
        clerk_.add_session("sess_1");
        const std::string file = data() + "/clerk.json";
        std::ofstream(file) << R"({"client":"client_1","session":"sess_1","account":"Ada Lovelace","user":"user_1"})";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

    void set_rules(const Rules& rules) {
        auto ledger = Ledger::open(ledger_path());
        ASSERT_TRUE(ledger) << ledger.error().message();
        ASSERT_TRUE((*ledger)->set_rules(rules));
    }

    // Reading done earlier today on this device, judged as learning.
    void seed_reading(std::uint32_t secs) {
        auto ledger = Ledger::open(ledger_path());
        ASSERT_TRUE(ledger) << ledger.error().message();
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const std::int64_t started_at = now - secs - 5;
        ASSERT_TRUE((*ledger)->record(Session{"app:xterm@earlier@" + std::to_string(started_at), "app:xterm",
                                              "earlier", started_at, secs, Verdict::Learning}));
    }

    // Starts the program on a new data folder and waits for the menu it shows then, in
    // front, so that nothing it does at start takes the focus from the apps opened next.
    std::string launch() {
        program_ = start_program({TOLLWICK_E2E_PROGRAM, "--data-dir", data()}, path("tollwick.log"));
        std::string window;
        EXPECT_TRUE(wait_until([&] {
            window = window_of("tollwick");
            return !window.empty() && mapped(window) && active_window() == window;
        })) << "the first launch does not show the menu in front";
        return window;
    }

    // Starts an X app and waits for its window.
    struct App {
        Process* process;
        std::string window;
    };
    App open_app(const std::vector<std::string>& argv, const std::string& cls) {
        apps_.push_back(std::make_unique<Process>(argv, path(cls + ".log")));
        std::string window;
        EXPECT_TRUE(wait_until([&] { return !(window = window_of(cls)).empty() && mapped(window); }))
            << "no window of " << cls;
        return {apps_.back().get(), window};
    }

    std::vector<SessionRow> sessions() const {
        std::vector<SessionRow> out;
        if (!fs::exists(ledger_path())) return out;
        RawDb db(ledger_path());
        for (const std::string& row : db.rows("SELECT source, active_secs, verdict FROM sessions ORDER BY started_at")) {
            const auto a = row.find('|');
            const auto b = row.find('|', a + 1);
            out.push_back({row.substr(0, a), std::stoll(row.substr(a + 1, b - a - 1)), row.substr(b + 1)});
        }
        return out;
    }

    // xterm, a reading app, in front and typed in; its window once its session has begun,
    // "" when none began.
    std::string reading_in_xterm() {
        const std::string xterm = open_app({"xterm"}, "XTerm").window;
        if (xterm.empty() || !activate(xterm)) return {};
        type("x");
        return wait_until([&] { return sessions().size() == 1; }) ? xterm : std::string();
    }

    // A count the meter writes at its ticks (seconds read, say), seen right after a tick
    // and with the span in which that tick came: the value changed between `from` and `to`.
    struct Counted {
        std::int64_t secs = 0;
        std::chrono::steady_clock::time_point from, to;
    };
    static Counted at_next_tick(const std::function<std::int64_t()>& count) {
        Counted seen;
        seen.from = std::chrono::steady_clock::now();
        const std::int64_t before = count();
        EXPECT_TRUE(wait_until([&] { return (seen.secs = count()) != before; })) << "the meter stopped";
        seen.to = std::chrono::steady_clock::now();
        return seen;
    }

    // The count grew by one for every second between two ticks: the whole seconds between
    // the tick spans, give or take one, and the `held` a tick may lose between reading the
    // clock and writing.
    static void expect_counted_between(const Counted& before, const Counted& after, const char* what) {
        const std::int64_t counted = after.secs - before.secs;
        EXPECT_GE(counted, secs(after.from - before.to) - secs(held) - 1) << what << " went uncounted";
        EXPECT_LE(counted, secs(after.to - before.from) + secs(held) + 1) << what << " was counted twice";
    }
    static double secs(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

    // The seconds the one session has counted, -1 when there is none or more than one.
    std::int64_t one_session() const {
        const auto rows = sessions();
        return rows.size() == 1 ? rows.front().active_secs : -1;
    }
    Counted read_so_far() const { return at_next_tick([this] { return one_session(); }); }

    // The reading is still the one session of xterm, and it counted every second since.
    void one_session_since(const Counted& before) const {
        const Counted after = read_so_far();
        const auto rows = sessions();
        ASSERT_EQ(rows.size(), 1u) << "the reading was split";
        EXPECT_EQ(rows.front().source, "app:xterm");
        expect_counted_between(before, after, "seconds in front");
    }

    // Three more seconds of typing after another app (or none) came to the front at
    // `switched`: the one session stays as it is. A tick under way at the switch may still
    // write it once.
    void session_stops_growing(std::chrono::steady_clock::time_point switched, const char* why) const {
        std::this_thread::sleep_until(switched + held);
        const std::int64_t ended_at = sessions().front().active_secs;
        for (int second = 0; second < 3; ++second) {
            type("y");
            std::this_thread::sleep_for(1s);
        }
        const auto rows = sessions();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().active_secs, ended_at) << why;
    }

    static std::int64_t unix_now() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // An emergency pass this device took earlier, at `at`.
    void seed_pass(std::int64_t at) {
        auto ledger = Ledger::open(ledger_path());
        ASSERT_TRUE(ledger) << ledger.error().message();
        auto granted = (*ledger)->spend_pass(true, at);
        ASSERT_TRUE(granted && *granted) << "the seeded pass was refused";
    }

    // The start of every emergency pass in the ledger, oldest first.
    std::vector<std::int64_t> passes() const {
        std::vector<std::int64_t> out;
        for (const std::string& at : RawDb(ledger_path()).rows("SELECT at FROM passes ORDER BY at"))
            out.push_back(std::stoll(at));
        return out;
    }

    std::string stored_plan() const { return RawDb(ledger_path()).one("SELECT value FROM settings WHERE key = 'plan'"); }

    // The lock screen's button row: the filled "Open" button of the first reading app,
    // and how far right of it the row's other buttons reach (none: 0).
    struct LockButtons {
        Pixels pixels;
        Box open;
        int reach = 0;
        // Where, inside the window, a click lands on the button next to "Open".
        std::pair<int, int> next_button() const { return {open.right + 30, (open.top + open.bottom) / 2}; }
    };
    std::optional<LockButtons> lock_buttons(const std::string& window) const {
        auto pixels = Pixels::settled_of_window(window, path("capture.ppm"));
        if (!pixels) return std::nullopt;
        // Only the left column (40-point margin, 402 wide) holds buttons.
        const auto open = filled_box(*pixels, highlight, 60, 460);
        if (!open) return std::nullopt;
        const int reach = last_ink(*pixels, *open, open->right + 1, 460, accent) - open->right;
        return LockButtons{*pixels, *open, reach};
    }

    // Starts the waiting app, brings it to the front and waits for the meter to stop it.
    // The window manager may put it in front as it opens, and it can then be stopped
    // before its window is seen. Gives the time from when it was last seen coming to the
    // front (or not yet shown) to its end; none when it was not stopped.
    std::optional<std::chrono::steady_clock::duration> waiting_app_stopped(
        const std::vector<std::string>& argv = {"xcalc"}, const std::string& cls = "XCalc") {
        apps_.push_back(std::make_unique<Process>(argv, path(cls + ".log")));
        Process* calc = apps_.back().get();
        auto in_front = std::chrono::steady_clock::now();
        const bool stopped = wait_until([&] {
            if (calc->ended()) return true;
            const std::string window = window_of(cls);
            if (window.empty() || !mapped(window)) {
                in_front = std::chrono::steady_clock::now();
            } else if (active_window() != window) {
                activate(window);
                in_front = std::chrono::steady_clock::now();
            }
            return false;
        });
        if (!stopped) return std::nullopt;
        return std::chrono::steady_clock::now() - in_front;
    }

    // The lock screen's backdrop and its filled button.
    static constexpr Rgb accent{0x55, 0x22, 0xFA};
    static constexpr Rgb highlight{0xFF, 0xE1, 0x4D};

    FakeClerk clerk_{clerk_port};
    FakeBackend backend_{backend_port};
    FakeAnalytics analytics_{analytics_port};
    FakeGateway gateway_{gateway_port};
    fs::path dir_;
    std::unique_ptr<Process> program_;
    std::vector<std::unique_ptr<Process>> apps_;
    static inline std::unique_ptr<Process> compositor_;

    // Another device of the same person: a data folder of its own beside this one's.
    std::string folder_of(const std::string& device) const { return (dir_ / device).string(); }

    // Starts another copy of the program on a data folder of its own, while this test's
    // first copy runs, and waits for the menu its first launch shows in front.
    std::unique_ptr<Process> start_device(const std::string& device, std::string& window) {
        auto copy = start_program({TOLLWICK_E2E_PROGRAM, "--data-dir", folder_of(device)}, path(device + ".log"));
        EXPECT_TRUE(wait_until([&] {
            window = window_of("tollwick", copy->pid());
            return !window.empty() && mapped(window) && active_window() == window;
        })) << "the first launch on " << device << " does not show the menu in front";
        return copy;
    }

    // Clicks a row of the menu shown in `window`, counted from the bottom (1 = "Quit Tollwick").
    static void click_menu_row(const std::string& window, int from_bottom) {
        // Rows are 24 points high and end 10 points above the menu's bottom edge.
        const int height = size_of(window).second;
        click(window, 60, height - 10 - 24 * from_bottom + 12);
    }

    // Opens the menu of the copy whose window is `window` from its tray icon. Every copy
    // has an icon, so the person tries them until that copy's menu is in front.
    static bool open_menu(const std::string& window) {
        auto in_front = [&] { return mapped(window) && title_of(window) == "Tollwick" && active_window() == window; };
        return wait_until(
            [&] {
                for (const std::string& icon : mapped_windows_of("Tollwick")) {
                    if (in_front()) return true;
                    click(icon, 8, 8);
                    if (wait_until(in_front, 5s)) return true;
                }
                return false;
            },
            60s);
    }

    // Signs in on the sign-in screen shown in `window` with the code the service e-mails;
    // the copy keeps its session in `folder`.
    void sign_in_by_code(const std::string& window, const std::string& folder) {
        ASSERT_TRUE(wait_until([&] { return title_of(window) == "Sign in to Tollwick" && active_window() == window; }))
            << "no sign-in screen in front";
        // The e-mail field has the keyboard focus when the step shows; Enter sends it.
        const auto email_step = size_of(window);
        const std::size_t mails = clerk_.outbox().size();
        type(clerk_.known_email);
        key("Return");
        ASSERT_TRUE(wait_until([&] { return clerk_.outbox().size() > mails; })) << "no code was e-mailed";
        const FakeClerk::Mail mail = clerk_.outbox().back();
        EXPECT_EQ(mail.to, clerk_.known_email);
        // The code step takes the keys once it shows; the sixth digit sends the code.
        ASSERT_TRUE(wait_until([&] { return size_of(window) != email_step; })) << "the code step did not show";
        const auto code_step = size_of(window);
        type(mail.code);
        ASSERT_TRUE(wait_until([&] { return size_of(window) != code_step; })) << "the done step did not show";
        std::stringstream saved;
        saved << std::ifstream(folder + "/clerk.json").rdbuf();
        EXPECT_NE(saved.str().find(R"("session":"sess_1")"), std::string::npos) << "no session saved: " << saved.str();
    }

    // The rules the ledger in `folder` keeps, as stored.
    static std::string stored_rules(const std::string& folder) {
        return RawDb(folder + "/ledger.sqlite").one("SELECT value FROM settings WHERE key = 'rules'");
    }

    // Every session row of the ledger in `folder`.
    static std::vector<std::string> session_rows(const std::string& folder) {
        return RawDb(folder + "/ledger.sqlite")
            .rows("SELECT id, source, device, started_at, active_secs, verdict FROM sessions ORDER BY id");
    }
    // The seconds of learning sessions started today, local time, in the ledger in `folder`.
    static std::int64_t read_today(const std::string& folder) {
        return std::stoll(RawDb(folder + "/ledger.sqlite")
                              .one("SELECT COALESCE(SUM(active_secs), 0) FROM sessions WHERE verdict = 'learning' "
                                   "AND started_at >= CAST(strftime('%s', 'now', 'localtime', 'start of day', 'utc') "
                                   "AS INTEGER)"));
    }
};

TEST_F(Scenario, FirstLaunch) {
    ASSERT_FALSE(launch().empty());
    for (const char* file : {"launched", "device-id", "ledger.sqlite", "analytics.json"}) {
        EXPECT_TRUE(wait_until([&] { return fs::exists(data() + "/" + file); })) << file << " is missing";
    }
    EXPECT_TRUE(wait_until([&] { return !analytics_.events("app installed").empty(); }))
        << "\"app installed\" did not reach the analytics service";
    screenshot(path("menu.png"));

    const Finished second = run_to_end({TOLLWICK_E2E_PROGRAM, "--data-dir", data()}, path("second.log"));
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.output, "Tollwick is already running on " + data() + "\n");
    EXPECT_FALSE(program_->ended()) << "the first copy ended";
    EXPECT_EQ(analytics_.events("app installed").size(), 1u);
}

TEST_F(Scenario, Reading) {
    gateway_.standing(FakeGateway::answer("learning"));
    write_app_lists();
    seed_signed_in();
    ASSERT_FALSE(launch().empty());
    ASSERT_FALSE(reading_in_xterm().empty()) << "no session while reading";

    // Five seconds of typing: the one session counts every one of them.
    const Counted before = read_so_far();
    for (int second = 0; second < 5; ++second) {
        type("x");
        std::this_thread::sleep_for(1s);
    }
    ASSERT_NO_FATAL_FAILURE(one_session_since(before));
    screenshot(path("reading.png"));
    ASSERT_TRUE(wait_until([&] {
        const auto rows = sessions();
        return rows.size() == 1 && rows.front().verdict == "learning";
    })) << "the classifier's verdict did not reach the session";
    EXPECT_EQ(sessions().front().source, "app:xterm");
    EXPECT_GE(gateway_.count(), 1u);

    // Another app in front ends the session: it stops growing, and no other starts.
    const std::string other = open_app({"xterm", "-name", "notes", "-class", "Notes"}, "Notes").window;
    ASSERT_FALSE(other.empty());
    ASSERT_TRUE(activate(other));
    session_stops_growing(std::chrono::steady_clock::now(), "the session grew with another app in front");
}

// The menu opened over a reading app and closed again, twenty times: at each change of
// focus the window manager names no window for a moment, and none of that is a change of
// app. The reading stays one session that counts every second of it.
TEST_F(Scenario, MenuOverReading) {
    write_app_lists();
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    const std::string xterm = reading_in_xterm();
    ASSERT_FALSE(xterm.empty()) << "no session while reading";
    const Counted before = read_so_far();
    for (int time = 1; time <= 20; ++time) {
        kill(program_->pid(), SIGUSR1);
        ASSERT_TRUE(wait_until([&] { return mapped(menu) && active_window() == menu; }, 20s))
            << "the menu did not open in front, time " << time;
        // The menu hides on losing the focus only once it has seen it: a person looks at it
        // for a moment, where a switch back within the same few milliseconds may reach the
        // program together with the focus. Then Alt+Tab, as a person switches.
        std::this_thread::sleep_for(500ms);
        output_of({"xdotool", "key", "alt+Tab"});
        ASSERT_TRUE(wait_until([&] { return active_window() == xterm; }, 20s)) << "time " << time;
        ASSERT_TRUE(wait_until([&] { return !mapped(menu); }, 20s)) << "the menu did not close, time " << time;
        type("x");
    }
    one_session_since(before);
}

// Such gaps made far more frequent than any window manager's, so that the meter meets one
// at most ticks; a gap that lasts, as when the desktop itself is clicked, ends the session.
TEST_F(Scenario, FocusThroughNoWindow) {
    write_app_lists();
    ASSERT_FALSE(launch().empty());
    const std::string xterm = reading_in_xterm();
    ASSERT_FALSE(xterm.empty()) << "no session while reading";
    const Counted before = read_so_far();
    {
        FocusGaps gaps(xterm, 4ms, 2ms);
        for (int second = 0; second < 8; ++second) {
            type("x");
            std::this_thread::sleep_for(1s);
        }
        EXPECT_GT(gaps.gaps(), 100);
    }
    ASSERT_NO_FATAL_FAILURE(one_session_since(before));

    // A click on the desktop: no window has the focus, and the session stops growing.
    output_of({"xdotool", "mousemove", "1000", "700", "click", "1"});
    ASSERT_TRUE(wait_until([] { return active_window().empty(); }, 10s)) << "the desktop did not take the focus";
    session_stops_growing(std::chrono::steady_clock::now(), "the session grew with no window in front");
}

TEST_F(Scenario, Fare) {
    write_app_lists();
    const std::string tollwick = launch();
    ASSERT_FALSE(tollwick.empty());
    const auto delay = waiting_app_stopped();
    ASSERT_TRUE(delay) << "the waiting app was not stopped";
    EXPECT_LE(*delay, 2s + held) << "the waiting app was stopped late";
    ASSERT_TRUE(wait_until([&] { return mapped(tollwick) && size_of(tollwick).first >= 780; }))
        << "no lock screen";
    // The lock screen has the keyboard: the window manager made it the active window.
    EXPECT_TRUE(wait_until([&] { return active_window() == tollwick; }, 5s))
        << "the lock screen came up without the focus; the active window is " << active_window();
    EXPECT_TRUE(wait_until([&] { return !analytics_.events("fare required shown").empty(); }));
    EXPECT_TRUE(wait_until([&] {
        for (const auto& viewed : analytics_.events("screen viewed")) {
            if (viewed.value("screen", "") == "fare_required") return true;
        }
        return false;
    }));
    screenshot(path("lock.png"));
}

// Waiting apps in sandboxes, as Flatpak runs them: each says it is process 2, and each
// is stopped all the same, one after the other.
TEST_F(Scenario, SandboxedWaitingApps) {
    std::ofstream(data() + "/apps.json") << R"({"counts":[],"waits":[{"bundle_id":"discord","name":"Discord"},)"
                                         << R"({"bundle_id":"steam","name":"Steam"}]})";
    const std::string tollwick = launch();
    ASSERT_FALSE(tollwick.empty());
    for (const char* cls : {"discord", "steam"}) {
        const std::vector<std::string> sandboxed{"bwrap", "--unshare-pid", "--dev-bind", "/", "/", "xterm", "-class", cls};
        ASSERT_TRUE(waiting_app_stopped(sandboxed, cls)) << "the sandboxed " << cls << " was not stopped";
    }
    ASSERT_TRUE(wait_until([&] { return mapped(tollwick) && size_of(tollwick).first >= 780; })) << "no lock screen";
    EXPECT_TRUE(wait_until([&] { return analytics_.events("fare required shown").size() == 2; }));
}

// "Open" on the lock screen brings the reading app that runs to the front, and starts
// no second copy of it.
TEST_F(Scenario, OpenBringsTheRunningReadingAppForward) {
    write_app_lists();
    const std::string tollwick = launch();
    ASSERT_FALSE(tollwick.empty());
    const App xterm = open_app({"xterm"}, "XTerm");
    ASSERT_FALSE(xterm.window.empty());
    ASSERT_TRUE(waiting_app_stopped()) << "the waiting app was not stopped";
    std::optional<LockButtons> row;
    ASSERT_TRUE(wait_until([&] { return (row = lock_buttons(tollwick)).has_value(); })) << "no \"Open\" button";
    click(tollwick, (row->open.left + row->open.right) / 2, (row->open.top + row->open.bottom) / 2);
    EXPECT_TRUE(wait_until([&] { return !mapped(tollwick); })) << "the lock screen stayed after Open";
    EXPECT_TRUE(wait_until([&] { return active_window() == xterm.window; }))
        << "the reading app was not brought forward; the active window is " << active_window();
    // A second copy would have shown its window by now.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(mapped_windows_of("XTerm"), std::vector<std::string>{xterm.window}) << "a second copy was started";
}

TEST_F(Scenario, FarePaid) {
    write_app_lists();
    set_rules(Rules{Mode::DailyGoal{0}});
    ASSERT_FALSE(launch().empty());
    const App calc = open_app({"xcalc"}, "XCalc");
    ASSERT_FALSE(calc.window.empty());
    ASSERT_TRUE(activate(calc.window));
    for (int second = 0; second < 5; ++second) {
        type("z");
        std::this_thread::sleep_for(1s);
    }
    EXPECT_FALSE(calc.process->ended()) << "the waiting app was stopped with the fare paid";
    EXPECT_TRUE(analytics_.events("fare required shown").empty());
}

TEST_F(Scenario, MinuteBank) {
    write_app_lists();
    // Two minutes read at 60 fun seconds a minute: 120 seconds in the bank.
    set_rules(Rules{Mode::Bank{60, false}});
    seed_reading(120);
    ASSERT_FALSE(launch().empty());
    auto spent = [&] {
        std::vector<std::int64_t> out;
        for (const std::string& secs : RawDb(ledger_path()).rows("SELECT secs FROM spends ORDER BY at, rowid"))
            out.push_back(std::stoll(secs));
        return out;
    };
    const App xterm = open_app({"xterm"}, "XTerm");
    ASSERT_FALSE(xterm.window.empty());
    // The window manager may put the waiting app in front as it opens.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point asked_front = Clock::now();
    const App calc = open_app({"xcalc"}, "XCalc");
    ASSERT_FALSE(calc.window.empty());
    ASSERT_TRUE(activate(calc.window));
    const Clock::time_point in_front = Clock::now();

    // While it stays in front, fun seconds are booked once at least 5 are pending; a
    // late tick brings more at once.
    std::vector<std::int64_t> spends;
    EXPECT_TRUE(wait_until([&] {
        type("1");
        spends = spent();
        return spends.size() >= 2;
    })) << "no spending from the bank";
    for (std::int64_t secs : spends) EXPECT_GE(secs, 5) << "booked before 5 seconds were pending";
    EXPECT_FALSE(calc.process->ended()) << "the waiting app was stopped with fun seconds in the bank";
    screenshot(path("bank.png"));

    // Reading in front books what was pending at once, in the tick that starts the
    // reading: every second the waiting app was in front is then spent.
    const Clock::time_point asked_away = Clock::now();
    ASSERT_TRUE(activate(xterm.window));
    const Clock::time_point away = Clock::now();
    type("x");
    ASSERT_TRUE(wait_until([&] { return sessions().size() == 2; })) << "no reading after the waiting app";
    spends = spent();
    std::int64_t total = 0;
    for (std::int64_t secs : spends) total += secs;
    // The meter gives each tick's seconds to the app it finds in front, so either end may
    // be off by the time between two ticks.
    const double tick_gap = 1 + secs(held);
    std::ofstream(path("spends.txt")) << "in front " << secs(asked_away - in_front) << " to "
                                      << secs(away - asked_front) << " s, spent " << ::testing::PrintToString(spends)
                                      << "\n";
    EXPECT_GE(total, secs(asked_away - in_front) - tick_gap - 1) << "seconds in front went unspent";
    EXPECT_LE(total, secs(away - asked_front) + tick_gap + 1) << "more spent than the time in front";
}

// Three minutes without input: the session stops growing, and input starts a new one.
TEST_F(Scenario, Idle) {
    write_app_lists();
    ASSERT_FALSE(launch().empty());
    const std::string window = open_app({"xterm"}, "XTerm").window;
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(activate(window));
    type("x");
    ASSERT_TRUE(wait_until([&] { return sessions().size() == 1; })) << "no session while reading";

    std::int64_t last = -1;
    const bool stopped = wait_until(
        [&] {
            std::this_thread::sleep_for(5s);
            const std::int64_t now = sessions().front().active_secs;
            return std::exchange(last, now) == now;
        },
        300s);
    ASSERT_TRUE(stopped) << "the session kept growing without input";
    EXPECT_GE(last, 170);
    EXPECT_LE(last, 200);
    EXPECT_EQ(sessions().size(), 1u);

    type("y");
    ASSERT_TRUE(wait_until([&] { return sessions().size() == 2; })) << "input after idling started no session";
    EXPECT_EQ(sessions().back().source, "app:xterm");
    EXPECT_EQ(sessions().front().active_secs, last);
}

// Season pass: closing the lock screen does not lift the lock, a week with both passes
// used offers none, and a pass, once one is free again, opens the waiting app.
TEST_F(Scenario, SeasonPass) {
    backend_.set_plan("user_1", nlohmann::json("season_pass"));
    write_app_lists();
    seed_signed_in();
    // Both of this week's passes are used: one three days ago, and one that leaves the
    // rolling week `free_after` seconds from now.
    constexpr std::int64_t week = 604800;
    constexpr std::int64_t free_after = 150;
    const std::int64_t seeded = unix_now();
    seed_pass(seeded - 3 * 86400);
    seed_pass(seeded - week + free_after);

    const std::string tollwick = launch();
    ASSERT_FALSE(tollwick.empty());
    ASSERT_TRUE(wait_until([&] { return stored_plan() == "season_pass"; })) << "the plan query did not answer";

    auto stopped_again = [&](const char* when) {
        ASSERT_TRUE(waiting_app_stopped()) << "the waiting app was not stopped " << when;
        ASSERT_TRUE(wait_until([&] { return mapped(tollwick) && size_of(tollwick).first >= 780; }))
            << "no lock screen " << when;
    };
    ASSERT_NO_FATAL_FAILURE(stopped_again("on Season pass"));
    ASSERT_TRUE(wait_until([&] { return !analytics_.events("fare required shown").empty(); }));
    EXPECT_EQ(analytics_.events("fare required shown").front().value("strict", false), true);

    // The third pass of the week: the lock screen offers none, so none can be taken.
    std::optional<LockButtons> row;
    ASSERT_TRUE(wait_until([&] { return (row = lock_buttons(tollwick)).has_value(); })) << "no \"Open\" button";
    ASSERT_LT(unix_now(), seeded + free_after) << "too slow: a pass came free before the used-up week was seen";
    screenshot(path("no-pass-left.png"));
    EXPECT_LT(row->reach, 150) << "the lock screen offers a pass with both of the week's used";
    EXPECT_EQ(passes().size(), 2u);

    // Closing the lock screen is refused: the menu shows instead, and the program stays.
    ASSERT_TRUE(activate(tollwick));
    output_of({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(wait_until([&] { return !analytics_.events("strict fare blocked").empty(); }))
        << "closing the lock screen was not refused";
    EXPECT_EQ(analytics_.events("strict fare blocked").front().value("action", ""), "quit");
    EXPECT_TRUE(wait_until([&] { return mapped(tollwick) && size_of(tollwick).first == 300; }))
        << "the refused close does not show the menu";
    screenshot(path("close-refused.png"));
    // Closing the menu is refused too, reported once until the lock ends.
    ASSERT_TRUE(activate(tollwick));
    output_of({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(mapped(tollwick));
    EXPECT_FALSE(program_->ended()) << "the program ended while locked on Season pass";
    EXPECT_EQ(analytics_.events("strict fare blocked").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(stopped_again("after the refused close"));

    // The older pass leaves the week: the lock screen offers the one that is free.
    ASSERT_TRUE(wait_until(
        [&] {
            row = lock_buttons(tollwick);
            return row && row->reach >= 150;
        },
        std::chrono::seconds(free_after + 60)))
        << "no pass offered once one came free";
    screenshot(path("pass-offered.png"));
    const auto [x, y] = row->next_button();
    click(tollwick, x, y);
    ASSERT_TRUE(wait_until([&] { return passes().size() == 3; })) << "the pass was not taken";
    EXPECT_GE(passes().back(), seeded);
    EXPECT_TRUE(wait_until([&] { return !mapped(tollwick); })) << "the lock screen stayed after the pass";
    ASSERT_TRUE(wait_until([&] { return !analytics_.events("emergency pass used").empty(); }));
    EXPECT_EQ(analytics_.events("emergency pass used").front().value("passes_left", -1), 0)
        << "the count of passes left did not drop";
    // The pass is the account's, for every device.
    EXPECT_TRUE(wait_until([&] { return backend_.passes("user_1").size() == 3; })) << "the pass was not synced";

    // For the pass's 15 minutes the waiting app stays open.
    const std::size_t stops = analytics_.events("fare required shown").size();
    const App calc = open_app({"xcalc"}, "XCalc");
    ASSERT_FALSE(calc.window.empty());
    ASSERT_TRUE(activate(calc.window));
    for (int second = 0; second < 5; ++second) {
        type("1");
        std::this_thread::sleep_for(1s);
    }
    screenshot(path("pass-open.png"));
    EXPECT_FALSE(calc.process->ended()) << "the waiting app was stopped during the pass";
    EXPECT_EQ(analytics_.events("fare required shown").size(), stops);
    EXPECT_EQ(passes().size(), 3u);
}

// Two devices signed in to one account by e-mailed code: the second pulls the first's
// reading, and a change of rules made on one reaches the other.
TEST_F(Scenario, SignInAndSync) {
    write_app_lists();
    // Two and a half minutes read earlier today on the first device.
    seed_reading(150);
    const std::string first = launch();
    ASSERT_FALSE(first.empty());
    screenshot(path("first-menu.png"));
    click_menu_row(first, 3);  // "Sign in…"
    sign_in_by_code(first, data());
    if (HasFatalFailure()) return;
    screenshot(path("first-signed-in.png"));
    ASSERT_TRUE(wait_until([&] { return backend_.sessions("user_1").size() == 1; }))
        << "the first device's reading did not reach the account";

    // The second device, alongside the first: another data folder, the same app lists.
    fs::create_directories(folder_of("second"));
    fs::copy_file(data() + "/apps.json", folder_of("second") + "/apps.json");
    std::string second;
    const auto second_copy = start_device("second", second);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(settled_shot(second, path("second-menu-before.png")));
    EXPECT_EQ(read_today(folder_of("second")), 0);
    click_menu_row(second, 3);
    sign_in_by_code(second, folder_of("second"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return session_rows(folder_of("second")) == session_rows(data()); }))
        << "the second device did not pull the first one's sessions";
    EXPECT_EQ(read_today(data()), 150);
    EXPECT_EQ(read_today(folder_of("second")), 150);

    // Both menus show the same fare: 2 of 20 minutes.
    ASSERT_TRUE(open_menu(first));
    ASSERT_TRUE(settled_shot(first, path("first-menu-synced.png")));
    ASSERT_TRUE(open_menu(second));
    ASSERT_TRUE(settled_shot(second, path("second-menu-synced.png")));
    EXPECT_TRUE(same_pixels(path("first-menu-synced.png"), path("second-menu-synced.png")));
    // The ticket card at the top of the menu showed 0 minutes before the pull.
    const std::string card = "[300x150+0+0]";
    EXPECT_FALSE(same_pixels(path("second-menu-before.png") + card, path("second-menu-synced.png") + card));

    // A longer goal set on the second device's settings screen.
    click_menu_row(second, 2);  // "Settings…"
    ASSERT_TRUE(wait_until([&] {
        return title_of(second) == "Tollwick Settings" && size_of(second).first == 400 && active_window() == second;
    })) << "no settings screen";
    screenshot(path("second-settings.png"));
    // "+" on the daily goal's stepper, at the right end of the row under "Fare rules" (the
    // screen's layout is fixed: the signed-in account card above it, the scroll bar beside it).
    click(second, 346, 198);
    const std::string longer = R"({"mode":{"mode":"daily_goal","minutes":25}})";
    ASSERT_TRUE(wait_until([&] { return stored_rules(folder_of("second")) == longer; }))
        << "the second device did not store the new goal: " << stored_rules(folder_of("second"));
    screenshot(path("second-settings-changed.png"));

    // Opening the first device's menu syncs it; the new goal arrives there.
    ASSERT_TRUE(open_menu(first));
    EXPECT_TRUE(wait_until([&] { return stored_rules(data()) == longer; }))
        << "the new goal did not reach the first device: " << stored_rules(data());
    // Both menus show 2 of 25 minutes.
    ASSERT_TRUE(settled_shot(first, path("first-menu-rules.png"), path("first-menu-synced.png")))
        << "the first device's menu still shows the old goal";
    ASSERT_TRUE(open_menu(second));
    ASSERT_TRUE(settled_shot(second, path("second-menu-rules.png")));
    EXPECT_TRUE(same_pixels(path("first-menu-rules.png"), path("second-menu-rules.png")));
}

// A desktop without a tray host, as GNOME without an extension: the menu is an ordinary
// window, closing it minimises it, and the reopen signal and a second launch each bring
// it back, while the reading app in front goes on being metered.
class NoTray : public Scenario {
protected:
    bool with_tray() const override { return false; }

    // Seconds read in xterm so far, over all its sessions.
    std::int64_t read_in_xterm() const {
        std::int64_t secs = 0;
        for (const SessionRow& row : sessions())
            if (row.source == "app:xterm") secs += row.active_secs;
        return secs;
    }

    // Closes the menu as a person does, with the window manager's close key.
    void close_menu(const std::string& menu) {
        ASSERT_TRUE(activate(menu));
        output_of({"xdotool", "key", "--clearmodifiers", "alt+F4"});
        ASSERT_TRUE(wait_until([&] { return iconic(menu); })) << "closing the menu did not minimise it";
        EXPECT_FALSE(program_->ended()) << "closing the menu ended the program";
    }

    // The time until the menu is viewable again, up to 10 seconds.
    static std::chrono::milliseconds until_shown(const std::string& menu) {
        const auto asked = std::chrono::steady_clock::now();
        wait_until([&] { return mapped(menu); }, 10s);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    }

    // The compositor paints a window a moment after it is mapped.
    void shot_once_painted(const std::string& name) {
        std::this_thread::sleep_for(1s);
        screenshot(path(name));
    }

    // Reads in xterm for a few seconds and checks every second of it was metered.
    void read_a_while(const std::string& xterm, const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(activate(xterm));
        type("x");
        const auto counted = [this] { return read_in_xterm(); };
        const Counted before = at_next_tick(counted);
        for (int second = 0; second < 4; ++second) {
            type("x");
            std::this_thread::sleep_for(1s);
        }
        expect_counted_between(before, at_next_tick(counted), "reading");
    }
};

TEST_F(NoTray, TheMenuIsAWindowThatReopens) {
    write_app_lists();
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    screenshot(path("menu.png"));
    const std::string states = output_of({"xprop", "-id", menu, "_NET_WM_STATE"});
    EXPECT_EQ(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << "the menu is not in the taskbar";
    EXPECT_EQ(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << "the menu floats like a popover";
    EXPECT_TRUE(mapped_windows_of("Tollwick").empty()) << "a ticket window without a tray";

    const std::string xterm = open_app({"xterm"}, "XTerm").window;
    ASSERT_FALSE(xterm.empty());
    ASSERT_NO_FATAL_FAILURE(read_a_while(xterm, "before the menu was closed"));

    ASSERT_NO_FATAL_FAILURE(close_menu(menu));
    ASSERT_NO_FATAL_FAILURE(read_a_while(xterm, "with the menu minimised"));
    kill(program_->pid(), SIGUSR1);
    EXPECT_LE(until_shown(menu), 2s + held) << "the reopen signal did not show the menu in time";
    shot_once_painted("reopened.png");
    ASSERT_NO_FATAL_FAILURE(read_a_while(xterm, "after the reopen signal"));

    ASSERT_NO_FATAL_FAILURE(close_menu(menu));
    const auto launched = std::chrono::steady_clock::now();
    const Finished second = run_to_end({TOLLWICK_E2E_PROGRAM, "--data-dir", data()}, path("second.log"));
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.output, "Tollwick is already running on " + data() + "\n");
    EXPECT_TRUE(wait_until([&] { return mapped(menu); }, 10s));
    EXPECT_LE(std::chrono::steady_clock::now() - launched, 2s + held) << "a second launch did not show the menu in time";
    shot_once_painted("second-launch.png");
    ASSERT_NO_FATAL_FAILURE(read_a_while(xterm, "after the second launch"));
    EXPECT_FALSE(program_->ended());
}

}  // namespace
}  // namespace tollwick::e2e
