// The program on a desktop whose tray host is started by the scenario, after the
// program or before it: a late tray, trays of different colours, and a tray that comes
// and goes. Run on openbox with a compositor and no tray host of the harness.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/desktop.h"
#include "e2e/pixels.h"
#include "support/raw_db.h"
#include "support/window_manager_held.h"

namespace tollwick::e2e {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::WindowManagerHeld;

// WCAG relative luminance and contrast, as a reader of the screenshot measures them.
double luminance(Rgb c) {
    auto linear = [](std::uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}
double contrast(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};
Geometry geometry_of(const std::string& window) {
    std::istringstream info(output_of({"xwininfo", "-id", window}));
    Geometry g;
    std::string line;
    auto value = [&](const char* key, int& out) {
        if (auto at = line.find(key); at != std::string::npos) out = std::stoi(line.substr(at + std::string(key).size()));
    };
    while (std::getline(info, line)) {
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.w);
        value("Height:", g.h);
    }
    return g;
}

// The work area the window manager publishes (the screen less the panels).
Geometry work_area() {
    const std::string text = output_of({"xprop", "-root", "_NET_WORKAREA"});
    std::istringstream in(text.substr(text.find('=') + 1));
    Geometry g;
    char comma = 0;
    in >> g.x >> comma >> g.y >> comma >> g.w >> comma >> g.h;
    return g;
}

// Whether the window manager holds the window: in its frame as a normal or iconic window
// (WM_STATE; fluxbox leaves the state on a window it let go of, back on the root), or in
// the client list that taskbars and Alt+Tab read.
bool held_by_window_manager(const std::string& window) {
    const std::string state = output_of({"xprop", "-id", window, "WM_STATE"});
    const std::string tree = output_of({"xwininfo", "-children", "-id", window});
    const auto parent = tree.find("Parent window id:");
    const bool framed = parent != std::string::npos && tree.find("(the root window)", parent) == std::string::npos;
    for (const char* held : {"window state: Normal", "window state: Iconic"})
        if (framed && state.find(held) != std::string::npos) return true;
    // "_NET_CLIENT_LIST(WINDOW): window id # 0x600005, 0x800003"
    const std::string list = output_of({"xprop", "-root", "_NET_CLIENT_LIST"});
    std::istringstream ids(list.substr(std::min(list.find('#'), list.size())));
    std::string id;
    while (std::getline(ids, id, ',')) {
        const auto at = id.find("0x");
        if (at != std::string::npos && std::stoul(id.substr(at), nullptr, 16) == std::stoul(window)) return true;
    }
    return false;
}

// Whether a window manager runs: the root names a check window that exists (one that
// crashed leaves the property naming a window gone with it).
bool window_manager_up() {
    const std::string root = output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    const auto at = root.find("0x");
    return at != std::string::npos && !output_of({"xwininfo", "-id", root.substr(at)}).empty();
}

// Polls a window from another thread while it lives and counts the looks that found it
// on screen.
class OnScreenWatch {
public:
    explicit OnScreenWatch(std::string window)
        : thread_([this, window = std::move(window)] {
              while (!stop_) {
                  if (mapped(window)) ++seen_;
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    OnScreenWatch(const OnScreenWatch&) = delete;
    OnScreenWatch& operator=(const OnScreenWatch&) = delete;
    ~OnScreenWatch() {
        stop_ = true;
        thread_.join();
    }
    int seen() const { return seen_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};

class TrayHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // xfwm4 composites itself.
        if (window_manager() != "xfwm4")
            compositor_ = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"}, "/dev/null");
    }
    static std::string window_manager() { return std::getenv("X_WM") ? std::getenv("X_WM") : "openbox"; }
    static void TearDownTestSuite() { compositor_.reset(); }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(TOLLWICK_E2E_OUT) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(data());
        // xterm counts as reading.
        std::ofstream(data() + "/apps.json") << R"({"counts":[{"bundle_id":"xterm","name":"XTerm"}],"waits":[]})";
    }
    void TearDown() override {
        screenshot(path("end.png"));
        xterm_.reset();
        program_.reset();
        tray_.reset();
        if (HasFailure()) std::cerr << "screenshots, logs and data are in " << dir_ << "\n";
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string data() const { return (dir_ / "data").string(); }

    // Starts the program on a data folder (this scenario's by default) and waits for the
    // menu its first launch shows; gives the menu's window.
    std::string launch(const std::string& folder = {}) {
        program_ = start_program({TOLLWICK_E2E_PROGRAM, "--data-dir", folder.empty() ? data() : folder},
                                 path("tollwick.log"));
        std::string menu;
        EXPECT_TRUE(wait_until([&] { return !(menu = window_of("tollwick")).empty() && mapped(menu); }))
            << "the first launch shows no menu";
        return menu;
    }

    // Starts a tray host: trayer with a tint, or tint2 with its own default look.
    void start_tray(const std::vector<std::string>& argv) {
        tray_ = std::make_unique<Process>(argv, path("tray.log"));
    }
    static std::vector<std::string> trayer(const std::string& tint) {
        return {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                "--SetDockType", "true", "--transparent", "true", "--tint", tint, "--alpha", "0"};
    }

    // The ticket's window while it is docked and shown, else "". Its tooltip has the
    // same class but sits on the root window.
    static std::string ticket() {
        for (const std::string& w : mapped_windows_of("Tollwick")) {
            const std::string tree = output_of({"xwininfo", "-id", w, "-tree"});
            const auto parent = tree.find("Parent window id:");
            if (parent != std::string::npos && tree.find("(the root window)", parent) == std::string::npos) return w;
        }
        return {};
    }

    // Clicks the ticket until the menu is shown (true) or hidden (false) as asked.
    bool click_ticket_until(const std::string& menu, bool shown) {
        return wait_until(
            [&] {
                if (mapped(menu) == shown) return true;
                const std::string t = ticket();
                if (!t.empty()) click(t, 8, 8);
                return wait_until([&] { return mapped(menu) == shown; }, 3s);
            },
            30s);
    }

    // The menu hangs under the ticket, above other windows, and has no taskbar entry.
    void expect_menu_under_ticket(const std::string& menu) {
        const Geometry t = geometry_of(ticket());
        const Geometry m = geometry_of(menu);
        EXPECT_TRUE(wait_until([&] { return geometry_of(menu).y == t.y + t.h + 6; }, 10s))
            << "menu at y " << geometry_of(menu).y << ", the ticket ends at " << t.y + t.h;
        EXPECT_LE(m.x, t.x + t.w) << "the menu is not by its ticket";
        EXPECT_GE(m.x + m.w, t.x) << "the menu is not by its ticket";
        const std::string states = output_of({"xprop", "-id", menu, "_NET_WM_STATE"});
        EXPECT_NE(states.find("_NET_WM_STATE_ABOVE"), std::string::npos) << states;
        EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;
    }

    // The menu is put away: not on the screen, and nothing of it left with the window
    // manager, also a moment later, when a late focus or map could have shown it again.
    void expect_put_away(const std::string& menu) {
        auto away = [&] { return !mapped(menu) && !held_by_window_manager(menu); };
        auto state = [&] { return output_of({"xprop", "-id", menu, "WM_STATE"}); };
        EXPECT_TRUE(wait_until(away, 10s)) << "the menu is not put away: " << state();
        std::this_thread::sleep_for(2s);
        EXPECT_TRUE(away()) << "the menu came back: " << state();
        EXPECT_FALSE(ticket().empty()) << "the ticket is not docked";
        EXPECT_FALSE(program_->ended()) << "the program ended";
    }

    // A tray comes: the ticket docks in it and the minimised menu is put away.
    void a_tray_puts_away(const std::string& menu) {
        start_tray(trayer("0x000000"));
        ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
        expect_put_away(menu);
    }

    // The ticket still opens the menu under it, and the program runs on.
    void expect_ticket_opens_menu(const std::string& menu) {
        ASSERT_TRUE(click_ticket_until(menu, true));
        expect_menu_under_ticket(menu);
        EXPECT_FALSE(program_->ended());
    }

    // The ticket's mark against its ground, from a settled screenshot of the docked
    // ticket (also left as `<name>.png`): the ground is the commonest colour of its top
    // row, which the mark leaves clear; the contrast that of its pixel that stands out most.
    struct Mark {
        bool measured = false;
        Rgb ground;
        double contrast = 1;
    };
    Mark measure_mark(const std::string& name) {
        Mark mark;
        std::string t;
        EXPECT_TRUE(wait_until([&] { return !(t = ticket()).empty(); })) << "no ticket";
        if (t.empty()) return mark;
        auto shot = Pixels::settled_of_window(t, path("capture.ppm"));  // drawn and composited
        screenshot(path(name + ".png"));
        EXPECT_TRUE(shot) << "no settled picture of the ticket";
        if (!shot) return mark;
        std::map<std::tuple<int, int, int>, int> counts;
        for (int x = 0; x < shot->width(); ++x) {
            const Rgb p = shot->at(x, 0);
            ++counts[{p.r, p.g, p.b}];
        }
        const auto [r, g, b] =
            std::max_element(counts.begin(), counts.end(), [](auto& l, auto& h) { return l.second < h.second; })->first;
        mark.ground = Rgb{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
        for (int y = 0; y < shot->height(); ++y)
            for (int x = 0; x < shot->width(); ++x) mark.contrast = std::max(mark.contrast, contrast(shot->at(x, y), mark.ground));
        mark.measured = true;
        return mark;
    }

    // The program has read what the steps before sent it, and had the frames to act on
    // it: it answers twice, a second apart, and its frames come at least once a second.
    static bool caught_up(const std::string& menu) {
        if (!answers(menu)) return false;
        std::this_thread::sleep_for(1s);
        return answers(menu);
    }

    // Ends i3bar, as a crash does: the one on this server's i3's socket.
    static void end_i3bar() {
        const std::string socket = "ipc-socket." + std::string(std::getenv("X_WM_PID"));
        std::string bar;
        ASSERT_TRUE(wait_until([&] { return !(bar = output_of({"pgrep", "-f", "i3bar .*" + socket + "$"})).empty(); }))
            << "no i3bar";
        kill(std::stoi(bar), SIGKILL);
    }

    std::int64_t read_in_xterm() const {
        const std::string db = data() + "/ledger.sqlite";
        if (!fs::exists(db)) return 0;
        return std::stoll(
            RawDb(db).one("SELECT COALESCE(SUM(active_secs), 0) FROM sessions WHERE source = 'app:xterm'"));
    }

    fs::path dir_;
    std::unique_ptr<Process> program_;
    std::unique_ptr<Process> tray_;
    std::unique_ptr<Process> xterm_;
    static inline std::unique_ptr<Process> compositor_;
};

TEST_F(TrayHosts, ATrayStartedLaterGetsTheTicket) {
    const auto started = std::chrono::steady_clock::now();
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    EXPECT_TRUE(ticket().empty()) << "a ticket without a tray";
    // Login: the panel comes five seconds after the program.
    std::this_thread::sleep_until(started + 5s);
    start_tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                "--SetDockType", "true", "--transparent", "false"});
    const auto tray_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
    const auto docked_after = std::chrono::steady_clock::now() - tray_started;
    EXPECT_LE(docked_after, 2s + held) << "the ticket docked late";
    std::ofstream(path("docked-after-ms.txt"))
        << std::chrono::duration_cast<std::chrono::milliseconds>(docked_after).count() << "\n";
    // The menu shown as a window moves under the ticket, and the ticket toggles it.
    EXPECT_TRUE(wait_until([&] { return mapped(menu); }, 10s));
    expect_menu_under_ticket(menu);
    ASSERT_TRUE(click_ticket_until(menu, false)) << "a click on the ticket does not hide the menu";
    ASSERT_TRUE(click_ticket_until(menu, true)) << "a click on the ticket does not open the menu";
    expect_menu_under_ticket(menu);
    std::this_thread::sleep_for(1s);  // painted by the compositor
    screenshot(path("late-tray.png"));
}

TEST_F(TrayHosts, TheTicketStandsOutOnBlackAndWhiteTrays) {
    struct Case {
        const char* name;
        std::vector<std::string> tray;
        bool black;
    };
    const Case cases[] = {
        {"trayer-black", trayer("0x000000"), true},
        {"trayer-white", trayer("0xffffff"), false},
        {"tint2", {"tint2"}, true},  // its default panel is black and names no icon colours
    };
    std::map<std::string, double> measured;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_tray(c.tray);
        launch(path(c.name));
        const Mark mark = measure_mark(c.name);
        ASSERT_TRUE(mark.measured);
        EXPECT_EQ(luminance(mark.ground) < 0.18, c.black) << "the tray is not the colour the case says";
        EXPECT_GE(mark.contrast, 3.0) << "the ticket is hard to see on its tray";
        measured[c.name] = mark.contrast;
        program_.reset();
        tray_.reset();
        ASSERT_TRUE(wait_until([] { return ticket().empty(); }));
    }
    std::ofstream out(path("contrast.txt"));
    for (const auto& [name, ratio] : measured) out << name << " " << ratio << "\n";
}

TEST_F(TrayHosts, ATrayThatComesAndGoesBreaksNothing) {
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    xterm_ = std::make_unique<Process>(std::vector<std::string>{"xterm"}, path("xterm.log"));
    std::string xterm;
    ASSERT_TRUE(wait_until([&] { return !(xterm = window_of("XTerm")).empty() && mapped(xterm); }));
    ASSERT_TRUE(activate(xterm));
    const Geometry area = work_area();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int64_t before = read_in_xterm();
        start_tray({"trayer", "--edge", round % 2 ? "bottom" : "top", "--align", "right", "--widthtype", "request",
                    "--height", "24", "--SetDockType", "true", "--transparent", "false"});
        // Gone at once now and then, else a moment after it took the ticket.
        if (round % 3 != 2) wait_until([] { return !ticket().empty(); }, 10s);
        activate(xterm);
        for (int second = 0; second < 2; ++second) {
            type("x");
            std::this_thread::sleep_for(1s);
        }
        tray_.reset();
        ASSERT_FALSE(program_->ended()) << "the program ended";
        // However late the next tick comes.
        EXPECT_TRUE(wait_until(
            [&] {
                type("x");
                return read_in_xterm() > before;
            },
            20s))
            << "reading was not metered";
        // Every window of the program stays on the screen, inside the work area.
        for (const std::string& w : mapped_windows_of("tollwick")) {
            const Geometry g = geometry_of(w);
            EXPECT_GE(g.x, area.x);
            EXPECT_GE(g.y, area.y);
            EXPECT_LE(g.x + g.w, area.x + area.w);
            EXPECT_LE(g.y + g.h, area.y + area.h);
        }
    }
    // The program still answers: the reopen signal shows the menu, and a last tray docks the ticket.
    ASSERT_TRUE(wait_until([] { return ticket().empty(); }));
    kill(program_->pid(), SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return mapped(menu) && active_window() == menu; }, 10s));
    start_tray(trayer("0x000000"));
    ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the last tray did not get the ticket";
    ASSERT_TRUE(click_ticket_until(menu, false));
    ASSERT_TRUE(click_ticket_until(menu, true));
    expect_menu_under_ticket(menu);
    EXPECT_FALSE(program_->ended());
}

// A menu minimised for want of a tray is put away when a tray comes, whether it was
// closed before the first tray came or went to the taskbar while the panel restarted.
// Left with the window manager, Alt+Tab would bring back an empty window whose close
// ends the program.
TEST_F(TrayHosts, AMinimisedMenuIsPutAwayWhenATrayComes) {
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(activate(menu));
    output_of({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(wait_until([&] { return iconic(menu); })) << "closing the menu did not minimise it";
    {
        SCOPED_TRACE("closed before the first tray came");
        ASSERT_NO_FATAL_FAILURE(a_tray_puts_away(menu));
    }
    // The panel restarts while the menu is put away: without a tray the menu waits on the
    // taskbar, minimised; the new tray puts it away again. Now and then the new tray comes
    // at once, while the window manager may still be showing or minimising the menu.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("panel restart " + std::to_string(round));
        tray_.reset();
        ASSERT_TRUE(wait_until([] { return ticket().empty(); }));
        if (round % 2 == 0) {
            EXPECT_TRUE(wait_until([&] { return iconic(menu) && held_by_window_manager(menu); }))
                << "without a tray the menu is not minimised on the taskbar";
        }
        ASSERT_NO_FATAL_FAILURE(a_tray_puts_away(menu));
    }
    expect_ticket_opens_menu(menu);
}

// The same for a menu the window manager minimised on its own (its title-bar button, a
// taskbar click), which the program never asked for: once it came back open over the
// ticket, on the taskbar.
TEST_F(TrayHosts, AMenuTheWindowManagerMinimisedIsPutAwayWhenATrayComes) {
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    output_of({"xdotool", "windowminimize", menu});
    ASSERT_TRUE(wait_until([&] { return iconic(menu); })) << "the window manager did not minimise the menu";
    ASSERT_NO_FATAL_FAILURE(a_tray_puts_away(menu));
    expect_ticket_opens_menu(menu);
}

// The menu put away and opened again from the ticket comes back as the popover: managed
// as a normal window, above the others and off the taskbar; also when the window manager
// is held from just before the hide until a second after the showing, so that it lets go
// of the menu only after the program asked to show it again. Run on openbox with trayer,
// and on fluxbox and icewm with their own trays.
TEST_F(TrayHosts, AMenuPutAwayComesBackAsThePopover) {
    const std::string wm = window_manager();
    if (wm != "fluxbox" && wm != "icewm") start_tray(trayer("0x000000"));
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
    auto states = [&] { return output_of({"xprop", "-id", menu, "WM_STATE", "_NET_WM_STATE"}); };
    auto popover = [&] {
        const std::string s = states();
        return mapped(menu) && s.find("window state: Normal") != std::string::npos &&
               s.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               s.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    };
    ASSERT_TRUE(wait_until(popover, 10s)) << states();
    xterm_ = std::make_unique<Process>(std::vector<std::string>{"xterm"}, path("xterm.log"));
    std::string xterm;
    ASSERT_TRUE(wait_until([&] { return !(xterm = window_of("XTerm")).empty() && mapped(xterm); }));
    for (int round = 0; round < 4; ++round) {
        const bool held = round % 2 == 1;
        SCOPED_TRACE((held ? "the window manager held, round " : "round ") + std::to_string(round));
        if (!held) {
            ASSERT_TRUE(click_ticket_until(menu, false)) << "a click on the ticket does not hide the menu";
            ASSERT_TRUE(click_ticket_until(menu, true)) << "a click on the ticket does not open the menu";
        } else {
            // A held window manager holds clicks on the windows it manages too, so the
            // menu is hidden by a shortcut of another program that moves the focus away (a
            // key, then the focus elsewhere) and shown by the reopen signal, neither of
            // which it takes part in.
            ASSERT_TRUE(wait_until([&] { return active_window() == menu; }, 10s)) << "the menu has no focus";
            std::this_thread::sleep_for(500ms);  // seen focused
            WindowManagerHeld hold;
            ASSERT_TRUE(hold.held()) << "no window manager to hold (X_WM_PID)";
            output_of({"xdotool", "key", "shift"});
            output_of({"xdotool", "windowfocus", xterm});
            ASSERT_TRUE(wait_until([&] { return !mapped(menu); }, 10s)) << "losing the focus does not hide the menu";
            std::this_thread::sleep_for(50ms);
            kill(program_->pid(), SIGUSR1);
            std::this_thread::sleep_for(1s);
        }
        EXPECT_TRUE(wait_until(popover, 10s)) << states();
        // Nothing the window manager still had to do takes them away.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(popover()) << states();
    }
    EXPECT_FALSE(program_->ended());
}

// A tray may name its icons' colour, or name another, while the ticket is docked: the
// mark takes it at once; colours all zero or too few to name a foreground count as none,
// and the mark goes back to what stands out from the tray (white on trayer's black).
TEST_F(TrayHosts, TheTicketTakesColoursTheTrayNamesWhileDocked) {
    start_tray(trayer("0x000000"));
    ASSERT_FALSE(launch().empty());
    std::string owner;
    ASSERT_TRUE(wait_until([&] { return !(owner = selection_owner("_NET_SYSTEM_TRAY_S0")).empty(); }));
    ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
    const std::string red = "65535,0,0,0,0,0,0,0,0,0,0,0";
    struct Case {
        const char* name;
        std::string colours;  // "": the property removed
        bool red;             // else white
    };
    const Case cases[] = {
        {"red named", red, true},
        {"all zero", "0,0,0,0,0,0,0,0,0,0,0,0", false},
        {"red again", red, true},
        {"too few", "65535,0,0,0,0,0", false},
        {"red once more", red, true},
        {"removed", "", false},
    };
    // The mark's strongest colour: red, white, or neither yet.
    auto reddest = [&](const Pixels& p) {
        bool has_red = false, has_white = false;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) {
                const Rgb c = p.at(x, y);
                has_red = has_red || (c.r > 200 && c.g < 60 && c.b < 60);
                has_white = has_white || (c.r > 200 && c.g > 200 && c.b > 200);
            }
        return std::make_pair(has_red, has_white);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.colours.empty())
            output_of({"xprop", "-id", owner, "-remove", "_NET_SYSTEM_TRAY_COLORS"});
        else
            output_of({"xprop", "-id", owner, "-f", "_NET_SYSTEM_TRAY_COLORS", "32c", "-set", "_NET_SYSTEM_TRAY_COLORS",
                       c.colours});
        std::pair<bool, bool> seen;
        EXPECT_TRUE(wait_until(
            [&] {
                const std::string t = ticket();
                auto shot = t.empty() ? std::nullopt : Pixels::settled_of_window(t, path("capture.ppm"));
                if (!shot) return false;
                seen = reddest(*shot);
                return seen == std::make_pair(c.red, !c.red);
            },
            30s))
            << "red " << seen.first << ", white " << seen.second;
    }
    screenshot(path("named.png"));
}

// xfce4-panel names the colour of its icons (light on its dark panel), at times only
// after it took the tray's selection or after the ticket docked, and anew at each
// restart: the mark takes that colour whichever came first, the panel or the program,
// and after every restart of the panel. Run on xfwm4 with its compositor.
TEST_F(TrayHosts, TheTicketTakesTheColourXfcesPanelNames) {
    std::ofstream measured(path("contrast.txt"));
    // The picture is polled until the mark stands out: the panel names its colours a
    // moment after it shows the ticket, and a busy machine makes that moment long.
    auto expect_clear_mark = [&](const std::string& name) {
        double best = 1;
        wait_until(
            [&] {
                const Mark mark = measure_mark(name);
                best = mark.contrast;
                return mark.measured && mark.contrast >= 4.5;
            },
            60s);
        EXPECT_GE(best, 4.5) << name << ": the ticket's mark is hard to see on the panel";
        measured << name << " " << best << std::endl;
    };
    auto restart_panel = [&] {
        tray_.reset();
        ASSERT_TRUE(wait_until([] { return ticket().empty(); })) << "the ticket stayed after the panel went";
        start_tray({"xfce4-panel"});
    };
    {
        SCOPED_TRACE("the panel before the program");
        start_tray({"xfce4-panel"});
        ASSERT_FALSE(launch(path("panel-first")).empty());
        expect_clear_mark("panel-first");
    }
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("panel restart " + std::to_string(restart));
        ASSERT_NO_FATAL_FAILURE(restart_panel());
        expect_clear_mark("restart-" + std::to_string(restart));
    }
    {
        SCOPED_TRACE("the program before the panel, as at login");
        program_.reset();
        tray_.reset();
        ASSERT_TRUE(wait_until([] { return ticket().empty(); }));
        ASSERT_FALSE(launch(path("program-first")).empty());
        start_tray({"xfce4-panel"});
        expect_clear_mark("program-first");
    }
    EXPECT_FALSE(program_->ended());
}

// LXQt's panel shows a copy of the ticket: it keeps the ticket's window in a container of
// its own, out of sight, and paints what it draws in the panel, on the theme's light or
// dark ground, naming no colours. The copy stands out on both themes (measured against the
// panel as it was before the ticket came); the menu opens by the panel, not by the
// container, at the first launch and after the panel restarts; and a click on the copy
// hides a shown menu, and opens it again by the click. Run on openbox with a compositor
// and a session bus.
TEST_F(TrayHosts, TheTicketOnLxqtsPanel) {
    std::ofstream measured(path("contrast.txt"));
    auto start_panel = [&](const std::string& theme) {
        const std::string config = path("lxqt-" + theme);
        fs::create_directories(config + "/lxqt");
        std::ofstream(config + "/lxqt/lxqt.conf") << "[General]\ntheme=" << theme << "\n";
        // LXQt's own layout, less the plugins that change their look while it runs.
        std::ofstream(config + "/lxqt/panel.conf")
            << "[General]\npanels=panel1\n\n[panel1]\nplugins=statusnotifier,tray\nposition=Bottom\ndesktop=0\n\n"
               "[statusnotifier]\ntype=statusnotifier\nalignment=Right\n\n[tray]\ntype=tray\n";
        start_tray({"env", "XDG_CONFIG_HOME=" + config, "lxqt-panel"});
    };
    auto panel_window = [] {
        const std::string w = window_of("lxqt-panel");
        return !w.empty() && mapped(w) ? w : std::string();
    };
    // The menu's bottom edge by the panel's top (its work area's margin between them).
    auto by_the_panel = [&](const std::string& menu, const Geometry& panel) {
        const Geometry m = geometry_of(menu);
        return mapped(menu) && m.y + m.h <= panel.y && m.y + m.h >= panel.y - 12;
    };
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        start_panel(theme);
        std::string panel;
        ASSERT_TRUE(wait_until([&] {
            return !(panel = panel_window()).empty() && !selection_owner("_NET_SYSTEM_TRAY_S0").empty();
        })) << "lxqt-panel did not start";
        const std::optional<Pixels> before = Pixels::settled_of_window(panel, path("capture.ppm"));
        ASSERT_TRUE(before) << "no settled picture of the panel";
        const Geometry p = geometry_of(panel);
        const std::string menu = launch(path(theme));
        ASSERT_FALSE(menu.empty());
        ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
        EXPECT_TRUE(wait_until([&] { return by_the_panel(menu, p); }, 20s))
            << "at the first launch the menu is at " << geometry_of(menu).x << "," << geometry_of(menu).y
            << ", not by the panel at y " << p.y;
        EXPECT_GE(geometry_of(menu).x + geometry_of(menu).w, p.x + p.w - 20) << "the menu is not at the panel's end";

        // The copy: what changed in the panel, once it settled.
        Box copy;
        double best = 1;
        ASSERT_TRUE(wait_until(
            [&] {
                auto after = Pixels::settled_of_window(panel, path("capture.ppm"));
                if (!after || after->width() != before->width() || after->height() != before->height()) return false;
                copy = Box{after->width(), after->height(), 0, 0};
                best = 1;
                for (int y = 0; y < after->height(); ++y)
                    for (int x = 0; x < after->width(); ++x) {
                        if (near(after->at(x, y), before->at(x, y), 8)) continue;
                        copy = Box{std::min(copy.left, x), std::min(copy.top, y), std::max(copy.right, x + 1),
                                   std::max(copy.bottom, y + 1)};
                        best = std::max(best, contrast(after->at(x, y), before->at(x, y)));
                    }
                return copy.right > copy.left;
            },
            60s))
            << "the panel shows no copy of the ticket";
        screenshot(path(theme + ".png"));
        const Rgb ground = before->at(before->width() / 2, before->height() / 2);
        EXPECT_EQ(luminance(ground) < 0.18, theme == "dark") << "the panel is not the colour of its theme";
        EXPECT_GE(best, 3.0) << "the ticket is hard to see on the panel";
        measured << theme << " " << best << std::endl;

        // A click on the copy hides the menu, and the next opens it by the click.
        const int cx = p.x + (copy.left + copy.right) / 2;
        const int cy = p.y + (copy.top + copy.bottom) / 2;
        output_of({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
        EXPECT_TRUE(wait_until([&] { return !mapped(menu); }, 20s))
            << "the first click on the ticket did not hide the menu";
        output_of({"xdotool", "click", "1"});
        EXPECT_TRUE(wait_until(
            [&] {
                const Geometry m = geometry_of(menu);
                return by_the_panel(menu, p) && m.x <= cx && cx < m.x + m.w;
            },
            20s))
            << "the menu did not open by the click: at " << geometry_of(menu).x << "," << geometry_of(menu).y;

        // The panel restarts while the menu shows: the menu stays by the panel.
        tray_.reset();
        ASSERT_TRUE(wait_until([] { return ticket().empty(); })) << "the ticket stayed after the panel went";
        start_panel(theme);
        ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked in the new panel";
        const Geometry restarted = geometry_of(panel_window());
        EXPECT_TRUE(wait_until([&] { return by_the_panel(menu, restarted); }, 20s))
            << "after the panel restarted the menu is at " << geometry_of(menu).x << "," << geometry_of(menu).y;
        EXPECT_FALSE(program_->ended());
        program_.reset();
        tray_.reset();
        ASSERT_TRUE(wait_until([] { return ticket().empty(); }));
    }
}

// i3bar gives each tray icon a square slot, narrower than the ticket: the number shows
// alone, as tall as the slot lets it be, not the whole ticket shrunk to a third of that.
// Run on i3 with i3bar.
TEST_F(TrayHosts, TheTicketInI3barsSquareSlot) {
    ASSERT_FALSE(launch().empty());
    std::string t;
    ASSERT_TRUE(wait_until([&] { return !(t = ticket()).empty(); })) << "the ticket never docked";
    const auto [w, h] = size_of(t);
    EXPECT_EQ(w, h) << "the slot is not square";
    auto shot = Pixels::settled_of_window(t, path("capture.ppm"));
    screenshot(path("i3bar.png"));
    ASSERT_TRUE(shot) << "no settled picture of the ticket";
    // The number's height: the rows with a pixel that stands out from the bar.
    const Rgb ground = shot->at(0, 0);
    int first = shot->height(), last = -1;
    for (int y = 0; y < shot->height(); ++y)
        for (int x = 0; x < shot->width(); ++x)
            if (contrast(shot->at(x, y), ground) >= 3.0) first = std::min(first, y), last = std::max(last, y);
    const int tall = last - first + 1;
    std::ofstream(path("number-height.txt")) << tall << " of " << h << "\n";
    EXPECT_GE(tall, h * 7 / 10) << "the number is " << tall << " px tall in a " << h << " px slot";
    EXPECT_FALSE(program_->ended());
}

// A press anywhere outside the popover puts it away: on openbox, where a click on the
// desktop takes the focus from it, and on fluxbox, icewm and xfwm4, where it does not.
// The click still reaches the window it was on; a click on the ticket while the menu
// shows hides it once, and the ticket's tooltip goes when a click opens the menu. The
// popover is kept off pagers (xfce4-panel's workspace switcher draws every other window).
TEST_F(TrayHosts, AClickOutsideThePopoverPutsItAway) {
    const std::string wm = window_manager();
    if (wm == "xfwm4") start_tray({"xfce4-panel"});
    else if (wm != "fluxbox" && wm != "icewm") start_tray(trayer("0x000000"));
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    std::string t;
    ASSERT_TRUE(wait_until([&] { return !(t = ticket()).empty(); })) << "the ticket never docked";
    // An app that tells which clicks it got, away from the menu and the panels.
    xterm_ = std::make_unique<Process>(
        std::vector<std::string>{"xev", "-geometry", "200x200+40+300", "-event", "button"}, path("xev.log"));
    std::string xev;
    ASSERT_TRUE(wait_until([&] {
        xev = output_of({"xdotool", "search", "--onlyvisible", "--name", "^Event Tester$"});
        xev = xev.substr(0, xev.find('\n'));
        return !xev.empty();
    })) << "no xev window";
    // The window manager gives the new window the focus, on a busy machine only after the
    // menu opened (which leaves the menu open: nobody pressed anything): xev has it before.
    ASSERT_TRUE(activate(xev)) << "xev never had the focus";
    auto xev_presses = [&] {
        std::ifstream log(path("xev.log"));
        std::string line;
        int n = 0;
        while (std::getline(log, line)) n += line.rfind("ButtonPress", 0) == 0;
        return n;
    };
    auto tooltip_shown = [] {
        // The ticket's own window sits in the tray; the tooltip's on the root.
        for (const std::string& w : mapped_windows_of("Tollwick")) {
            const std::string tree = output_of({"xwininfo", "-id", w, "-tree"});
            const auto parent = tree.find("Parent window id:");
            if (parent != std::string::npos && tree.find("(the root window)", parent) != std::string::npos) return true;
        }
        return false;
    };
    auto open_focused = [&] {
        ASSERT_TRUE(click_ticket_until(menu, true)) << "a click on the ticket does not open the menu";
        const std::string states = output_of({"xprop", "-id", menu, "_NET_WM_STATE"});
        EXPECT_NE(states.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << states;
        EXPECT_NE(states.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << states;
        ASSERT_TRUE(activate(menu)) << "the menu never had the focus: shown " << mapped(menu) << ", active "
                                    << active_window() << ", focus " << output_of({"xdotool", "getwindowfocus"})
                                    << ", " << output_of({"xprop", "-id", menu, "_NET_WM_STATE", "WM_HINTS"});
        ASSERT_TRUE(caught_up(menu)) << "the program does not answer";  // seen focused
    };
    auto expect_put_away = [&](const char* what) {
        EXPECT_TRUE(wait_until([&] { return !mapped(menu); }, 10s)) << what << " does not hide the menu";
        EXPECT_TRUE(caught_up(menu)) << "the program does not answer";
        EXPECT_FALSE(mapped(menu)) << what << ": the menu came back";
    };
    {
        SCOPED_TRACE("a click on the desktop");
        ASSERT_NO_FATAL_FAILURE(open_focused());
        output_of({"xdotool", "mousemove", "640", "560", "click", "1"});
        expect_put_away("a click on the desktop");
    }
    {
        SCOPED_TRACE("a click on another app's window");
        ASSERT_NO_FATAL_FAILURE(open_focused());
        const int before = xev_presses();
        click(xev, 100, 100);
        expect_put_away("a click on another app");
        EXPECT_TRUE(wait_until([&] { return xev_presses() > before; }, 10s)) << "the app never got the click";
    }
    {
        SCOPED_TRACE("a click on the ticket");
        ASSERT_NO_FATAL_FAILURE(open_focused());
        t = ticket();
        click(t, 8, 8);
        expect_put_away("a click on the ticket");
    }
    {
        SCOPED_TRACE("the tooltip");
        // The pointer rests on the ticket: the tooltip shows; a click there opens the menu.
        output_of({"xdotool", "mousemove", "640", "560"});
        EXPECT_TRUE(wait_until([&] { return !tooltip_shown(); }, 10s));
        t = ticket();
        output_of({"xdotool", "mousemove", "--window", t, "8", "8"});
        ASSERT_TRUE(wait_until(tooltip_shown, 10s)) << "no tooltip on the resting pointer";
        output_of({"xdotool", "click", "1"});
        ASSERT_TRUE(wait_until([&] { return mapped(menu); }, 10s)) << "the click did not open the menu";
        EXPECT_TRUE(wait_until([&] { return !tooltip_shown(); }, 10s)) << "the tooltip stays over the menu";
        EXPECT_TRUE(caught_up(menu)) << "the program does not answer";  // the pointer still rests on the ticket
        EXPECT_FALSE(tooltip_shown()) << "the tooltip came back over the menu";
        EXPECT_TRUE(mapped(menu));
    }
    EXPECT_FALSE(program_->ended());
}

// Where the focus follows the mouse (i3's default; a setting of openbox), the pointer on
// its way from the ticket up or down into the popover crosses the window behind the few
// pixels between them, which takes the focus: the popover stays. A shortcut that moves
// the focus then puts it away.
TEST_F(TrayHosts, ThePopoverStaysWhileThePointerCrossesAWindowToReachIt) {
    const std::string wm = window_manager();
    ASSERT_TRUE(wm == "i3" || wm == "openbox") << "no focus following the mouse set up for " << wm;
    if (wm == "openbox") {
        const fs::path rc = fs::path(std::getenv("HOME")) / ".config/openbox/rc.xml";
        fs::create_directories(rc.parent_path());
        std::ofstream(rc) << R"(<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>yes</followMouse><focusDelay>0</focusDelay></focus>
  <keyboard><keybind key="A-Tab"><action name="NextWindow"/></keybind></keyboard>
</openbox_config>
)";
        output_of({"openbox", "--reconfigure"});
        start_tray(trayer("0x000000"));
    }
    // Terminals behind the menu: tiled on i3, filling the screen on openbox.
    std::vector<std::unique_ptr<Process>> terminals;
    for (const char* name : {"one", "two"})
        terminals.push_back(std::make_unique<Process>(std::vector<std::string>{"xterm", "-maximized", "-title", name},
                                                      path(std::string("xterm-") + name + ".log")));
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    std::string t;
    ASSERT_TRUE(wait_until([&] { return !(t = ticket()).empty(); })) << "the ticket never docked";
    // The menu by its ticket, a few pixels clear of it.
    Geometry tg, mg;
    auto gap = [&] {
        tg = geometry_of(t);
        mg = geometry_of(menu);
        return mg.y > tg.y ? mg.y - (tg.y + tg.h) : tg.y - (mg.y + mg.h);
    };
    ASSERT_TRUE(wait_until([&] { return mapped(menu) && gap() > 0 && gap() < 20; }, 30s))
        << "the menu is not by its ticket: " << gap() << " pixels between them";
    const int x0 = tg.x + tg.w / 2, y0 = tg.y + tg.h / 2;
    const int x1 = std::clamp(x0, mg.x + 20, mg.x + mg.w - 20);
    const int y1 = mg.y > tg.y ? mg.y + 15 : mg.y + mg.h - 15;
    // The menu has the focus, and the pointer jumps onto the ticket.
    output_of({"xdotool", "mousemove", std::to_string(x0), std::to_string(y0)});
    ASSERT_TRUE(activate(menu)) << "the menu never had the focus";
    output_of({"xdotool", "mousemove", std::to_string(x0), std::to_string(y0)});
    std::this_thread::sleep_for(500ms);  // seen focused

    std::atomic<bool> watching{true};
    std::atomic<std::int64_t> hidden_at{0};
    const auto since = [start = std::chrono::steady_clock::now()] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    std::thread watch([&] {
        while (watching && !hidden_at) {
            if (!mapped(menu)) hidden_at = std::max<std::int64_t>(since(), 1);
            std::this_thread::sleep_for(20ms);
        }
    });
    // Up (or down) to the menu one pixel at a time, the window behind taking the focus.
    bool crossed = false;
    const int steps = std::abs(y1 - y0);
    for (int i = 1; i <= steps; ++i) {
        const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 > y0 ? i : -i);
        output_of({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        const std::string active = active_window();
        crossed = crossed || (!active.empty() && active != menu);
    }
    EXPECT_TRUE(crossed) << "no window took the focus on the way";
    EXPECT_TRUE(wait_until([&] { return active_window() == menu; }, 10s)) << "the menu did not get the focus back";
    const std::int64_t shortcut_at = since();
    output_of({"xdotool", "key", wm == "i3" ? "alt+space" : "alt+Tab"});
    EXPECT_TRUE(wait_until([&] { return hidden_at != 0; }, 20s)) << "the shortcut that took the focus left the menu";
    watching = false;
    watch.join();
    EXPECT_GE(hidden_at, shortcut_at) << "the menu hid on the pointer's way to it";
    EXPECT_FALSE(program_->ended());
}

// The window manager whose own tray holds the ticket (fluxbox, icewm) crashes (kill -9)
// and starts again, ten times in a row, with the menu hidden: the menu is never on screen,
// through the gaps with no window manager nor after them, and the ticket docks in each new
// tray. Replaced by a window manager without a tray (`openbox --replace`, where the one
// running lets itself be replaced), the menu waits minimised on its taskbar, still off the
// screen, and is put away when a tray comes back. A shown menu stays on screen through a crash, and the
// person's data is untouched.
TEST_F(TrayHosts, AHiddenMenuStaysHiddenThroughWindowManagerCrashes) {
    const std::string wm = std::getenv("X_WM") ? std::getenv("X_WM") : "";
    const char* first_wm = std::getenv("X_WM_PID");
    ASSERT_TRUE(first_wm && (wm == "fluxbox" || wm == "icewm")) << "needs a window manager with its own tray";
    pid_t wm_pid = std::atoi(first_wm);
    std::unique_ptr<Process> wm_process;
    auto crash = [&] {
        ASSERT_EQ(kill(wm_pid, SIGKILL), 0);
        ASSERT_TRUE(wait_until([&] { return !window_manager_up() && ticket().empty(); })) << "the window manager stays";
    };
    auto start_wm = [&](const std::vector<std::string>& argv) {
        wm_process = std::make_unique<Process>(argv, path("window-manager.log"));
        wm_pid = wm_process->pid();
        ASSERT_TRUE(wait_until(window_manager_up)) << "the window manager does not start";
    };
    auto bytes_of = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
    ASSERT_TRUE(click_ticket_until(menu, false)) << "a click on the ticket does not hide the menu";
    ASSERT_NO_FATAL_FAILURE(expect_put_away(menu));
    const std::string apps = bytes_of(data() + "/apps.json");
    {
        OnScreenWatch watch(menu);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE("crash " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(crash());
            // The gap: the program turns to a desktop without a tray.
            std::this_thread::sleep_for(1s);
            screenshot(path("gap-" + std::to_string(round) + ".png"));
            ASSERT_NO_FATAL_FAILURE(start_wm({wm}));
            ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked in the new tray";
            ASSERT_NO_FATAL_FAILURE(expect_put_away(menu));
        }
        EXPECT_EQ(watch.seen(), 0) << "the hidden menu was on screen";
    }
    if (wm == "icewm") {
        SCOPED_TRACE("replaced by openbox");
        std::unique_ptr<Process> replacing;
        {
            OnScreenWatch watch(menu);
            replacing = std::make_unique<Process>(std::vector<std::string>{"openbox", "--replace", "--sm-disable"},
                                                  path("openbox.log"));
            ASSERT_TRUE(wait_until([&] { return wm_process->ended() && ticket().empty() && window_manager_up(); }))
                << "openbox did not take over";
            EXPECT_TRUE(wait_until([&] { return iconic(menu) && held_by_window_manager(menu); }))
                << "without a tray the hidden menu is not minimised on the taskbar: "
                << output_of({"xprop", "-id", menu, "WM_STATE", "WM_HINTS"})
                << output_of({"xwininfo", "-children", "-id", menu})
                << output_of({"xprop", "-root", "_NET_CLIENT_LIST"});
            EXPECT_EQ(watch.seen(), 0) << "the hidden menu was on screen";
        }
        screenshot(path("replaced.png"));
        // openbox maps the windows it held as it leaves, the minimised menu too, for the
        // moment until the program or icewm takes it: only where it ends is checked.
        ASSERT_NO_FATAL_FAILURE(start_wm({wm, "--replace"}));
        ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked in the new tray";
        ASSERT_NO_FATAL_FAILURE(expect_put_away(menu));
        EXPECT_TRUE(wait_until([&] { return replacing->ended(); })) << "openbox was not replaced";
    }
    {
        SCOPED_TRACE("the menu shown");
        ASSERT_TRUE(click_ticket_until(menu, true)) << "a click on the ticket does not open the menu";
        ASSERT_NO_FATAL_FAILURE(crash());
        EXPECT_TRUE(caught_up(menu)) << "the program does not answer";
        EXPECT_TRUE(mapped(menu)) << "the shown menu left the screen with the window manager";
        ASSERT_NO_FATAL_FAILURE(start_wm({wm}));
        ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked in the new tray";
    }
    EXPECT_FALSE(program_->ended());
    EXPECT_EQ(bytes_of(data() + "/apps.json"), apps) << "the app lists changed";
    const std::string ledger = data() + "/ledger.sqlite";
    if (fs::exists(ledger)) {
        EXPECT_EQ(RawDb(ledger).one("PRAGMA integrity_check"), "ok");
    }
}

// i3bar drops the ticket and docks it again when i3 reloads or restarts, and when i3bar
// ends and i3 restarts. i3 has no minimised state: a hidden menu made a minimised window
// meanwhile would be shown, and take the keyboard from the app in front. It stays
// hidden, the app keeps the focus, and the reopen signal still brings the menu back.
TEST_F(TrayHosts, AHiddenMenuStaysHiddenWhileI3barDocksTheTicketAgain) {
    ASSERT_EQ(window_manager(), "i3") << "needs i3 with i3bar's tray";
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    ASSERT_TRUE(wait_until([] { return !ticket().empty(); })) << "the ticket never docked";
    ASSERT_TRUE(click_ticket_until(menu, false)) << "a click on the ticket does not hide the menu";
    xterm_ = std::make_unique<Process>(std::vector<std::string>{"xterm"}, path("xterm.log"));
    std::string xterm;
    ASSERT_TRUE(wait_until([&] { return !(xterm = window_of("XTerm")).empty() && mapped(xterm); }));
    ASSERT_TRUE(activate(xterm));
    auto reload = [] { output_of({"i3-msg", "reload"}); };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"reload", reload},
        {"reload again", reload},
        {"restart", [] { output_of({"i3-msg", "restart"}); }},
        {"i3bar ended, and back with a restart",
         [&] {
             ASSERT_NO_FATAL_FAILURE(end_i3bar());
             ASSERT_TRUE(wait_until([] { return ticket().empty(); })) << "the ticket stayed";
             output_of({"i3-msg", "restart"});
         }},
    };
    DockWatch docks("Tollwick");
    OnScreenWatch watch(menu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = docks.docked();
        ASSERT_NO_FATAL_FAILURE(c.act());
        ASSERT_TRUE(wait_until([&] { return docks.docked() > before && !ticket().empty(); }))
            << "the ticket never docked again";
        ASSERT_TRUE(caught_up(menu)) << "the program does not answer";
        EXPECT_FALSE(mapped(menu)) << "the hidden menu is shown";
        EXPECT_EQ(active_window(), xterm) << "the hidden menu took the focus";
    }
    EXPECT_EQ(watch.seen(), 0) << "the hidden menu was on screen";
    kill(program_->pid(), SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return mapped(menu); }, 10s)) << "the reopen signal does not show the menu";
    EXPECT_FALSE(program_->ended());
}

// Without a tray on i3, which cannot minimise, the menu is an ordinary window that the
// window manager's close (i3-msg kill) puts away: withdrawn, as hiding it is, not left
// over the other windows. The reopen signal brings it back.
TEST_F(TrayHosts, WithoutATrayI3sCloseWithdrawsTheMenu) {
    ASSERT_EQ(window_manager(), "i3") << "needs i3";
    // i3 starts no other bar: this desktop has no tray.
    ASSERT_NO_FATAL_FAILURE(end_i3bar());
    ASSERT_TRUE(wait_until([] { return selection_owner("_NET_SYSTEM_TRAY_S0").empty(); })) << "a tray stays";
    const std::string menu = launch();
    ASSERT_FALSE(menu.empty());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(wait_until([&] { return mapped(menu); }, 10s)) << "the menu is not shown";
        output_of({"i3-msg", "[id=" + menu + "] kill"});
        EXPECT_TRUE(wait_until([&] { return !mapped(menu) && !held_by_window_manager(menu); }, 10s))
            << "the close leaves the menu: " << output_of({"xprop", "-id", menu, "WM_STATE"});
        ASSERT_TRUE(caught_up(menu)) << "the program does not answer";
        EXPECT_FALSE(mapped(menu)) << "the menu came back";
        EXPECT_FALSE(program_->ended()) << "the close ended the program";
        kill(program_->pid(), SIGUSR1);
    }
    EXPECT_TRUE(wait_until([&] { return mapped(menu); }, 10s)) << "the reopen signal does not show the menu";
}

}  // namespace
}  // namespace tollwick::e2e
