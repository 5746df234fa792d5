// The X11 platform against a real X server, run by with-x-server: X11* with openbox
// and the trayer tray host, BareX11.* with no tray host and a window manager that has
// exited, LateTray.* and TrayInk.* with openbox and tray hosts the tests start,
// WmRestart.* with icewm and its own tray. Waiting is polling against generous deadlines, never a timed assertion.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/platform/apps.h"
#include "desktop/platform/os.h"
#include "desktop/platform/x11/connection.h"
#include "desktop/platform/x11/tray.h"
#include "desktop/platform/x11/x11_platform.h"
#include "support/env_var.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace tollwick::platform::x11 {
namespace {

using namespace std::chrono_literals;

// Polls until the condition holds; false once the deadline has passed.
template <class F>
bool eventually(F&& condition, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A test app we started: killed and reaped when the test ends.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::int32_t pid() const { return pid_; }
    // The process has ended (and is reaped, so its pid is really gone).
    bool gone() {
        if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = os::run(argv);
    return done && done->exit_status == 0 ? done->out : "";
}

// The window of an app started with "-name instance".
WindowId window_named(const std::string& instance) {
    WindowId found = 0;
    eventually([&] {
        std::string out = xdotool({"search", "--onlyvisible", "--classname", instance});
        found = out.empty() ? 0 : std::stoul(out);
        return found != 0;
    });
    return found;
}

int instance_counter = 0;

// An app with a window of its own, found by a unique instance name.
struct App {
    std::string instance;
    Child child;
    WindowId window;
    explicit App(const std::string& program)
        : instance("tw-" + std::to_string(++instance_counter)),
          child({program, "-name", instance}),
          window(window_named(instance)) {}
};

bool lists(const std::vector<AppInfo>& apps, const AppInfo& app) {
    return std::count(apps.begin(), apps.end(), app) == 1;
}

bool lists_id(const std::vector<AppInfo>& apps, const std::string& id) {
    return std::any_of(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.app_id == id; });
}

TEST(X11, FrontmostAppFollowsActivation) {
    auto platform = make_platform();
    App a("xterm");
    App b("xterm");
    ASSERT_NE(a.window, 0u);
    ASSERT_NE(b.window, 0u);
    for (int round = 0; round < 2; ++round) {
        for (App* app : {&a, &b}) {
            xdotool({"windowactivate", "--sync", std::to_string(app->window)});
            std::optional<FrontApp> front;
            EXPECT_TRUE(eventually([&] {
                front = platform->frontmost_app();
                return front && front->pid == app->child.pid();
            })) << "xterm " << app->instance;
            ASSERT_TRUE(front);
            EXPECT_EQ(front->app_id, "xterm");
            EXPECT_EQ(front->name, "Test Terminal");  // from the test's desktop entry
            EXPECT_FALSE(front->no_desktop_entry);
        }
    }
}

// An app may name its class, and a program its file, with any bytes: the app id the
// ledger gets is UTF-8 all the same. A class is Latin-1 by the X conventions, or UTF-8.
TEST(X11, AppIdsAreUtf8WhateverTheAppSays) {
    auto platform = make_platform();
    struct Case {
        const char* wm_class;
        const char* app_id;
        const char* name;
    };
    const Case cases[] = {
        {"R\xE9" "ader", "r\u00E9" "ader", "R\u00E9" "ader"},  // Latin-1
        {"R\xE8" "ader", "r\u00E8" "ader", "R\u00E8" "ader"},  // differs only in that letter
        {"R\xC9" "ADER", "r\u00C9" "ader", "R\u00C9" "ADER"},  // Latin-1 capitals
        {"R\u00C9" "ader", "r\u00C9" "ader", "R\u00C9" "ader"},  // UTF-8: the same app
    };
    for (const Case& c : cases) {
        const std::string instance = "tw-class-" + std::to_string(&c - cases);
        Child app({"xterm", "-name", instance, "-class", c.wm_class});
        WindowId window = window_named(instance);
        ASSERT_NE(window, 0u);
        xdotool({"windowactivate", "--sync", std::to_string(window)});
        std::optional<FrontApp> front;
        EXPECT_TRUE(eventually([&] {
            front = platform->frontmost_app();
            return front && front->pid == app.pid();
        })) << c.app_id;
        ASSERT_TRUE(front);
        EXPECT_EQ(front->app_id, std::string(c.app_id));
        EXPECT_EQ(front->name, std::string(c.name));
    }

    // A program whose file name is not UTF-8.
    testing::TempDir dir;
    const std::string exe = dir.file("sleep-\xE9");
    std::filesystem::copy_file("/bin/sleep", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    Child sleeper({exe, "60"});
    EXPECT_TRUE(eventually([&] { return os::exe_name(sleeper.pid()) == "sleep-\xEF\xBF\xBD"; }))
        << os::exe_name(sleeper.pid()).value_or("(none)");
}

// On a German desktop the app in front and the running apps have the names the
// desktop's menus give them.
TEST(X11, AppNamesAreInThePersonsLanguage) {
    const std::filesystem::path entry =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications" / "volume-test.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Volume Control\n"
                            "Name[de]=Lautst\u00e4rkeregler\nName[fr]=Contr\u00f4le du volume\nExec=xterm\n"
                            "StartupWMClass=VolumeTest\n";
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove(path); }
    } remove{entry};
    const std::string instance = "tw-volume";
    Child app({"xterm", "-name", instance, "-class", "VolumeTest"});
    const WindowId window = window_named(instance);
    ASSERT_NE(window, 0u);

    testing::EnvVar all("LC_ALL", nullptr);
    testing::EnvVar messages("LC_MESSAGES", nullptr);
    testing::EnvVar lang("LANG", "de_DE.UTF-8");
    auto platform = make_platform();
    xdotool({"windowactivate", "--sync", std::to_string(window)});
    std::optional<FrontApp> front;
    EXPECT_TRUE(eventually([&] {
        front = platform->frontmost_app();
        return front && front->pid == app.pid();
    }));
    ASSERT_TRUE(front);
    EXPECT_EQ(front->app_id, "volumetest");
    EXPECT_EQ(front->name, "Lautst\u00e4rkeregler");
    EXPECT_TRUE(eventually([&] { return lists(platform->running_apps(), {"volumetest", "Lautst\u00e4rkeregler"}); }));
}

// Sets the root's active window as a window manager does.
void set_active(Display* d, WindowId window) {
    unsigned long value = window;
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(d, False);
}

// The window manager names no window for a moment between two: the settled read waits
// that out, and gives none only when no window comes.
TEST(X11, TheSettledReadWaitsOutAMomentWithNoWindow) {
    auto platform = make_platform();
    App term("xterm");
    ASSERT_NE(term.window, 0u);
    xdotool({"windowactivate", "--sync", std::to_string(term.window)});
    ASSERT_TRUE(eventually([&] {
        auto front = platform->frontmost_app();
        return front && front->pid == term.child.pid();
    }));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    set_active(d, 0);
    EXPECT_EQ(platform->frontmost_app(), std::nullopt);
    Display* other = XOpenDisplay(nullptr);
    std::thread back([&] {
        std::this_thread::sleep_for(5ms);
        set_active(other, term.window);
        XCloseDisplay(other);
    });
    auto settled = platform->frontmost_app_settled();
    back.join();
    EXPECT_TRUE(settled && settled->pid == term.child.pid());

    set_active(d, 0);
    EXPECT_EQ(platform->frontmost_app_settled(), std::nullopt);
    set_active(d, term.window);
    XCloseDisplay(d);
}

TEST(X11, AppWithoutWmPidIsFoundThroughTheServer) {
    auto platform = make_platform();
    App logo("xlogo");
    ASSERT_NE(logo.window, 0u);
    // xlogo refuses activation; focusing it directly works.
    xdotool({"windowfocus", "--sync", std::to_string(logo.window)});
    std::optional<FrontApp> front;
    EXPECT_TRUE(eventually([&] {
        front = platform->frontmost_app();
        return front && front->pid == logo.child.pid();
    }));
    ASSERT_TRUE(front);
    EXPECT_EQ(front->app_id, "xlogo");
    EXPECT_EQ(front->name, "XLogo");  // no desktop entry: the class as written
    EXPECT_TRUE(front->no_desktop_entry);
}

TEST(X11, IdleTimeResetsOnInput) {
    auto platform = make_platform();
    EXPECT_TRUE(eventually([&] { return platform->seconds_since_input() >= 1.5; }));
    xdotool({"mousemove", "3", "3"});
    xdotool({"key", "shift"});
    EXPECT_TRUE(eventually([&] { return platform->seconds_since_input() < 1.0; }));
}

TEST(X11, TerminatedAppIsGone) {
    auto platform = make_platform();
    App logo("xlogo");
    ASSERT_NE(logo.window, 0u);
    EXPECT_TRUE(eventually([&] { return lists_id(platform->running_apps(), "xlogo"); }));
    platform->terminate(logo.child.pid());
    EXPECT_TRUE(eventually([&] { return logo.child.gone(); }));
    EXPECT_TRUE(eventually([&] { return !lists_id(platform->running_apps(), "xlogo"); }));
    platform->terminate(0);  // an unknown owner: nothing happens to us
}

// The app in front once `window` has the focus; none when it never gets it.
std::optional<FrontApp> front_at(Platform& platform, WindowId window) {
    std::optional<FrontApp> front;
    if (!eventually([&] { return (front = platform.frontmost_app()) && front->window == window; })) return std::nullopt;
    return front;
}

// Apps in a pid namespace (as Flatpak runs them) all say 2 in _NET_WM_PID: each is
// found by the process the X server names for it, and quits when asked.
TEST(X11, SandboxedAppsAreFoundAndStoppedByTheirOwnProcess) {
    auto platform = make_platform();
    std::vector<std::int32_t> seen;
    for (const char* cls : {"Discord", "Steam"}) {
        const std::string instance = std::string("tw-sandboxed-") + cls;
        Child sandbox({"bwrap", "--unshare-pid", "--dev-bind", "/", "/", "xterm", "-name", instance, "-class", cls});
        const WindowId window = window_named(instance);
        ASSERT_NE(window, 0u) << cls;
        xdotool({"windowactivate", "--sync", std::to_string(window)});
        const std::optional<FrontApp> front = front_at(*platform, window);
        ASSERT_TRUE(front) << cls;
        // Never the number the sandbox gives, nor a process found for the app before.
        ASSERT_NE(front->pid, 2) << cls;
        ASSERT_GT(front->pid, 2) << cls;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), front->pid), 0) << cls;
        EXPECT_EQ(os::exe_name(front->pid), "xterm") << cls;
        seen.push_back(front->pid);
        platform->terminate(front->pid);
        EXPECT_TRUE(eventually([&] { return sandbox.gone(); })) << cls << " was not stopped";
    }
}

void set_claimed_pid(Display* d, WindowId window, unsigned long pid) {
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(d, False);
}

// A window left on the display by a client that has quit (its close-down mode kept
// its windows), with the claim and the machine name given: the server still names the
// process that made it, which is gone. Destroyed with the test.
class Leftover {
public:
    Leftover(const std::string& instance, unsigned long claimed_pid, const std::string& machine) {
        const pid_t maker = ::fork();
        if (maker == 0) {
            Display* d = XOpenDisplay(nullptr);
            if (!d) ::_exit(1);
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
            XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>("Leftover")};
            XSetClassHint(d, w, &hint);
            XTextProperty text{};
            char* name = const_cast<char*>(machine.c_str());
            XStringListToTextProperty(&name, 1, &text);
            XSetWMClientMachine(d, w, &text);
            set_claimed_pid(d, w, claimed_pid);
            XSetCloseDownMode(d, RetainPermanent);
            XMapWindow(d, w);
            XSync(d, False);
            XCloseDisplay(d);
            ::_exit(0);
        }
        ::waitpid(maker, nullptr, 0);
        window_ = window_named(instance);
    }
    ~Leftover() {
        if (Display* d = XOpenDisplay(nullptr)) {
            if (window_) XKillClient(d, window_);
            XCloseDisplay(d);
        }
    }
    WindowId window() const { return window_; }

private:
    WindowId window_ = 0;
};

// _NET_WM_PID is the app's own claim: a window that names another live process of the
// person never gets that process signalled, nor pid 1 or 2, nor anything for a window of
// another machine or of a client that has quit.
TEST(X11, AProcessAWindowClaimsIsNeverSignalledForIt) {
    auto platform = make_platform();
    Child bystander({"sleep", "600"});
    const auto victim = static_cast<unsigned long>(bystander.pid());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);

    // A live app that claims the bystander: the app itself is the one asked to quit.
    App term("xterm");
    ASSERT_NE(term.window, 0u);
    set_claimed_pid(d, term.window, victim);
    xdotool({"windowactivate", "--sync", std::to_string(term.window)});
    std::optional<FrontApp> front = front_at(*platform, term.window);
    ASSERT_TRUE(front);
    ASSERT_EQ(front->pid, term.child.pid());
    platform->terminate(front->pid);
    EXPECT_TRUE(eventually([&] { return term.child.gone(); }));

    struct Case {
        const char* what;
        unsigned long claim;
        std::string machine;
    };
    const Case cases[] = {
        {"another process of the person", victim, os::host_name()},
        {"init", 1, os::host_name()},
        {"the first process of a sandbox", 2, os::host_name()},
        {"a process of another machine", victim, "elsewhere.example"},
    };
    for (const Case& c : cases) {
        const Leftover left("tw-left-" + std::to_string(&c - cases), c.claim, c.machine);
        ASSERT_NE(left.window(), 0u) << c.what;
        xdotool({"windowactivate", "--sync", std::to_string(left.window())});
        front = front_at(*platform, left.window());
        ASSERT_TRUE(front) << c.what;
        EXPECT_EQ(front->app_id, "leftover");
        EXPECT_EQ(front->pid, 0) << c.what;  // no process to ask: the lock screen alone shows
    }
    EXPECT_FALSE(bystander.gone());

    // A window the X server owns itself, as a confused window manager may name the root:
    // the server is no app to quit.
    set_active(d, DefaultRootWindow(d));
    front = platform->frontmost_app();
    set_active(d, 0);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, 0);
    XCloseDisplay(d);
}

std::filesystem::path reader_starts;  // the reader's start script writes its pid here

std::vector<std::int32_t> reader_pids() {
    std::vector<std::int32_t> pids;
    std::ifstream in(reader_starts);
    for (std::int32_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

// Opening a reading app that runs brings its window forward and starts no second copy;
// one that does not run is started.
TEST(X11, OpeningAnAppBringsItsWindowForwardOrStartsIt) {
    auto platform = make_platform();
    struct Stop {
        ~Stop() {
            for (std::int32_t pid : reader_pids()) ::kill(pid, SIGTERM);
        }
    } stop;
    platform->open_app("reader");
    const WindowId reader = window_named("tw-reader");
    ASSERT_NE(reader, 0u) << "the reader was not started";
    ASSERT_EQ(reader_pids().size(), 1u);

    App other("xterm");
    ASSERT_NE(other.window, 0u);
    for (int round = 0; round < 2; ++round) {
        xdotool({"windowactivate", "--sync", std::to_string(other.window)});
        ASSERT_TRUE(front_at(*platform, other.window));
        platform->open_app("reader");
        EXPECT_TRUE(front_at(*platform, reader)) << "the running reader was not brought forward";
    }
    // A start would have written its pid before its window showed; give it time to.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(reader_pids().size(), 1u) << "a second copy was started";
    EXPECT_EQ(xdotool({"search", "--classname", "tw-reader"}), std::to_string(reader) + "\n");
}

// A window of this very process, as the app's own window would be.
class OwnWindow {
public:
    OwnWindow() : display_(XOpenDisplay(nullptr)) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XClassHint hint{const_cast<char*>("selfie"), const_cast<char*>("Selfie")};
        XSetClassHint(display_, window_, &hint);
        unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~OwnWindow() { XCloseDisplay(display_); }

private:
    Display* display_;
    Window window_;
};

TEST(X11, RunningAppsListsTheRealAppsOnce) {
    auto platform = make_platform();
    App a("xterm");
    App b("xterm");
    App logo("xlogo");
    OwnWindow own;
    std::vector<AppInfo> apps;
    EXPECT_TRUE(eventually([&] {
        apps = platform->running_apps();
        return lists(apps, {"xterm", "Test Terminal"}) && lists(apps, {"xlogo", "XLogo"});
    }));
    EXPECT_FALSE(lists_id(apps, "trayer"));  // a panel, not an app
    EXPECT_FALSE(lists_id(apps, "selfie"));  // this program itself
}

// The real zenity as the app chooser, run on its own thread as the program runs it
// (modal, waiting for the answer) while the test plays the person.
class Chooser {
public:
    explicit Chooser(DesktopIndex& index)
        : thread_([this, &index] { result_ = choose_app(index, {}, title, "Add"); }) {}
    ~Chooser() {
        if (!thread_.joinable()) return;
        // A dialog left open by a failed test is closed, so the thread can end.
        if (WindowId w = window(0s)) {
            std::string pid = xdotool({"getwindowpid", std::to_string(w)});
            if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
        }
        thread_.join();
    }
    static constexpr const char* title = "Choose an app for Tollwick\u2019s list.";
    // The dialog's window once it is shown; 0 when it is not shown within the limit.
    WindowId window(std::chrono::seconds limit = 60s) {
        WindowId found = 0;
        eventually(
            [&] {
                std::string out = xdotool({"search", "--onlyvisible", "--name", "Choose an app for Tollwick"});
                found = out.empty() ? 0 : std::stoul(out);
                return found != 0;
            },
            limit);
        return found;
    }
    // Whether the dialog goes within the limit; one that stays is closed when the
    // chooser goes, so a failed step fails the test instead of hanging it.
    bool closes(std::chrono::seconds limit = 30s) {
        return eventually([&] { return window(0s) == 0; }, limit);
    }
    std::optional<Chosen> answer() {
        thread_.join();
        return std::move(result_);
    }
    // Why the dialog did not show: the chooser's own error, when it ended with one.
    std::string failure() {
        auto a = answer();
        if (a && !*a) return a->error().detail;
        return "no error reported";
    }

private:
    std::optional<Chosen> result_;
    std::thread thread_;
};

// zenity itself needs the system's icon theme and image loaders, which this program's
// test data folders leave out.
class SystemDataDirs {
public:
    SystemDataDirs() : given_(std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "") {
        setenv("XDG_DATA_DIRS", (given_ + ":/usr/local/share:/usr/share").c_str(), 1);
    }
    ~SystemDataDirs() { setenv("XDG_DATA_DIRS", given_.c_str(), 1); }

private:
    std::string given_;
};

TEST(X11, AppChooserIsASearchableListOfTheInstalledApps) {
    testing::TempDir tmp;
    auto dir = tmp.path() / "applications";
    std::filesystem::create_directories(dir);
    auto entry = [&](const std::string& file, const std::string& keys) {
        std::ofstream(dir / file) << "[Desktop Entry]\nType=Application\nExec=true\n" << keys;
    };
    entry("org.kde.okular.desktop", "Name=Okular\nStartupWMClass=okular\n");
    entry("com.github.johnfactotum.Foliate.desktop", "Name=Foliate\n");
    entry("dash.desktop", "Name=--help\n");
    DesktopIndex index({dir.string()});
    SystemDataDirs data_dirs;

    {
        Chooser chooser(index);
        WindowId w = chooser.window();
        ASSERT_NE(w, 0u) << "the chooser never opened: " << chooser.failure();
        xdotool({"windowactivate", "--sync", std::to_string(w)});
        xdotool({"type", "--delay", "40", "kular"});  // the search finds a name by any part
        xdotool({"key", "Return"});
        ASSERT_TRUE(chooser.closes()) << "the search found no row";
        auto answer = chooser.answer();
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, (AppInfo{"okular", "Okular"}));
    }
    {
        Chooser chooser(index);
        WindowId w = chooser.window();
        ASSERT_NE(w, 0u) << "the chooser never opened: " << chooser.failure();
        xdotool({"windowactivate", "--sync", std::to_string(w)});
        xdotool({"key", "Escape"});
        ASSERT_TRUE(chooser.closes()) << "the dialog stayed open";
        auto answer = chooser.answer();
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, std::nullopt);  // a cancel, not an error
    }
    // Names in the person's language are listed, searched and given back.
    entry("pavucontrol.desktop", "Name=PulseAudio Volume Control\nName[de]=PulseAudio-Lautst\u00e4rkeregler\n");
    DesktopIndex german({dir.string()}, name_locales("de_DE.UTF-8"));
    {
        Chooser chooser(german);
        WindowId w = chooser.window();
        ASSERT_NE(w, 0u) << "the chooser never opened: " << chooser.failure();
        xdotool({"windowactivate", "--sync", std::to_string(w)});
        xdotool({"type", "--delay", "40", "Lautst"});
        xdotool({"key", "Return"});
        // With no row of that name the dialog stays open, until the chooser closes it.
        ASSERT_TRUE(chooser.closes()) << "no row named so";
        auto answer = chooser.answer();
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, (AppInfo{"pavucontrol", "PulseAudio-Lautst\u00e4rkeregler"}));
    }
}

// The chooser's title and names are UTF-8, which zenity refuses under an ASCII locale: C,
// or one the system has not generated (de_DE.UTF-8 here), which falls back to C.
TEST(X11, AppChooserOpensUnderAnyLocale) {
    testing::TempDir tmp;
    auto dir = tmp.path() / "applications";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "pavucontrol.desktop")
        << "[Desktop Entry]\nType=Application\nExec=true\nName=PulseAudio-Lautst\u00e4rkeregler\n";
    DesktopIndex index({dir.string()});
    SystemDataDirs data_dirs;
    testing::EnvVar all("LC_ALL", nullptr);
    testing::EnvVar ctype("LC_CTYPE", nullptr);
    testing::EnvVar messages("LC_MESSAGES", nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        testing::EnvVar lang("LANG", locale);
        Chooser chooser(index);
        WindowId w = chooser.window();
        ASSERT_NE(w, 0u) << "the chooser never opened under " << locale << ": " << chooser.failure();
        xdotool({"windowactivate", "--sync", std::to_string(w)});
        xdotool({"type", "--delay", "40", "Lautst"});
        xdotool({"key", "Return"});
        ASSERT_TRUE(chooser.closes()) << "no row named so under " << locale;
        auto answer = chooser.answer();
        ASSERT_TRUE(answer && *answer) << locale;
        EXPECT_EQ(**answer, (AppInfo{"pavucontrol", "PulseAudio-Lautst\u00e4rkeregler"})) << locale;
    }
}

TEST(X11, VanishedWindowsAreNotFatal) {
    auto x = Connection::open();
    ASSERT_TRUE(x);
    Display* d = x->display();
    Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    EXPECT_EQ(x->owner(gone), std::nullopt);

    // An app that dies while it is being looked at.
    auto platform = make_platform();
    for (int i = 0; i < 3; ++i) {
        App logo("xlogo");
        xdotool({"windowfocus", "--sync", std::to_string(logo.window)});
        ::kill(logo.child.pid(), SIGKILL);
        for (int k = 0; k < 200; ++k) {
            (void)platform->frontmost_app();
            (void)platform->running_apps();
        }
    }
    App still("xlogo");
    EXPECT_TRUE(eventually([&] { return lists_id(platform->running_apps(), "xlogo"); }));
}

// Events from the tray's thread, for the test's thread to read.
struct Events {
    std::mutex mutex;
    std::vector<TrayEvent> seen;
    std::atomic<int> dock_changes{0};
    TrayHandler handler() {
        return [this](const TrayEvent& e) {
            std::lock_guard lock(mutex);
            seen.push_back(e);
        };
    }
    TrayChanged changed() {
        return [this] { dock_changes.fetch_add(1); };
    }
    bool has(MouseButton button, bool released) {
        std::lock_guard lock(mutex);
        return std::any_of(seen.begin(), seen.end(),
                           [&](const TrayEvent& e) { return e.button == button && e.released == released; });
    }
};

bool tray_host_up() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool up = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != None;
    XCloseDisplay(d);
    return up;
}

Image ticket(std::uint32_t width) {
    Image img{width, 44, std::vector<std::uint8_t>(std::size_t{width} * 44 * 4, 0), std::nullopt};
    for (std::size_t i = 3; i < img.rgba.size(); i += 8) img.rgba[i] = 255;
    return img;
}

int visible_windows(const std::string& instance) {
    std::string out = xdotool({"search", "--onlyvisible", "--classname", instance});
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// Every window of class tollwick, shown or not: the icon's and the tooltip's.
std::vector<WindowId> own_windows() {
    std::vector<WindowId> out;
    std::istringstream found(xdotool({"search", "--classname", "tollwick"}));
    for (WindowId id = 0; found >> id;) out.push_back(id);
    return out;
}

// The window manager holds the window: as a normal or iconic window (WM_STATE), or in
// the client list that taskbars and Alt+Tab read.
bool held_by_window_manager(Display* d, WindowId window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    bool held = false;
    if (XGetWindowProperty(d, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32 && count >= 1) {
            const long state = reinterpret_cast<long*>(data)[0];
            held = state == NormalState || state == IconicState;
        }
        XFree(data);
    }
    data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
        const auto* ids = reinterpret_cast<unsigned long*>(data);
        held = held || std::find(ids, ids + count, window) != ids + count;
        XFree(data);
    }
    return held;
}

// No window of the program is with the window manager, nor shown on its own on the
// root: the icon shows only inside a tray.
std::string stray_windows() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "no display";
    std::string out;
    for (WindowId w : own_windows()) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) continue;  // gone meanwhile
        if (children) XFree(children);
        XWindowAttributes attrs{};
        const bool shown = XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
        if (held_by_window_manager(d, w)) out += " " + std::to_string(w) + " is held by the window manager;";
        if (parent == root && shown && !attrs.override_redirect) out += " " + std::to_string(w) + " shows on the root;";
    }
    XCloseDisplay(d);
    return out;
}

// The window that holds the tray selection now; 0 for none.
WindowId tray_owner() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    const WindowId owner = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
    XCloseDisplay(d);
    return owner;
}

// The icon's window while it is docked: the window of class tollwick inside another.
WindowId icon_window() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    WindowId icon = 0;
    for (WindowId w : own_windows()) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) continue;
        if (children) XFree(children);
        if (parent != root) icon = w;
    }
    XCloseDisplay(d);
    return icon;
}

// The icon's rectangle once it passes the check and keeps its place for a moment: a host
// lays its panel out in steps, and the icon passes through places beside its last one
// (off the screen's edge, or where a wider icon sat before).
template <class Check>
std::optional<Rect> settled_rect(const TrayIcon& tray, Check&& check) {
    std::optional<Rect> before, now;
    const bool settled = eventually([&] {
        now = tray.rect();
        const bool same = now && before && *now == *before && now->height > 0 && check(*now);
        before = now;
        if (!same) std::this_thread::sleep_for(250ms);
        return same;
    });
    return settled ? now : std::nullopt;
}

// A tray icon with a 60-pixel ticket, docked in the harness's tray host.
class X11Tray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eventually(tray_host_up));
        auto made = platform->create_tray("Tollwick", events.handler(), events.changed());
        ASSERT_TRUE(made.ok()) << made.error();
        tray = std::move(made).value();
        // A tray host that is there has taken the icon by the time it is made.
        EXPECT_TRUE(tray->docked());
        tray->set_image(ticket(60));
        ASSERT_TRUE(settled());
    }

    // Polls until the icon is docked with a rectangle that passes the check.
    template <class Check>
    bool docked(Check&& check) {
        return eventually([&] {
            rect = tray->rect();
            return rect && rect->height > 0 && check(*rect);
        });
    }

    // Polls until the icon keeps the place the host has laid it out in.
    bool settled() {
        rect = settled_rect(*tray, [this](const Rect& r) { return laid_out(r); });
        return rect.has_value();
    }
    // trayer gives the icon the ticket's aspect.
    virtual bool laid_out(const Rect& r) const { return r.width == icon_width(ticket(60), r.height); }

    std::unique_ptr<Platform> platform = make_platform();
    Events events;
    std::unique_ptr<TrayIcon> tray;
    std::optional<Rect> rect;
};

TEST_F(X11Tray, DocksReportsItsRectangleAndDeliversClicks) {
    EXPECT_GE(rect->x, 0);
    EXPECT_GE(rect->y, 0);
    EXPECT_LE(rect->x + rect->width, 1280);
    EXPECT_LE(rect->y + rect->height, 800);
    // The host keeps the ticket's aspect: a wider image makes a wider icon.
    EXPECT_TRUE(docked([](const Rect& r) { return r.width == icon_width(ticket(60), r.height); }));
    tray->set_image(ticket(120));
    EXPECT_TRUE(docked([](const Rect& r) { return r.width == icon_width(ticket(120), r.height); }));

    // Hovering shows the tooltip window beside the icon's own.
    int cx = static_cast<int>(rect->x + rect->width / 2.0);
    int cy = static_cast<int>(rect->y + rect->height / 2.0);
    xdotool({"mousemove", std::to_string(cx), std::to_string(cy)});
    EXPECT_TRUE(eventually([] { return visible_windows("tollwick") == 2; }));

    xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "click", "1"});
    EXPECT_TRUE(eventually([&] { return events.has(MouseButton::Left, false) && events.has(MouseButton::Left, true); }));
    xdotool({"click", "3"});
    EXPECT_TRUE(eventually([&] { return events.has(MouseButton::Right, true); }));

    tray.reset();
    EXPECT_TRUE(eventually([] { return visible_windows("tollwick") == 0; }));
}

// The size inside its border of the tooltip's window while it shows: the window of
// class tollwick that sits right under the root (the icon's own sits in the tray).
std::optional<std::pair<unsigned, unsigned>> tooltip_size() {
    std::optional<std::pair<unsigned, unsigned>> size;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return size;
    std::istringstream found(xdotool({"search", "--onlyvisible", "--classname", "tollwick"}));
    for (unsigned long id = 0; found >> id;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, id, &root, &parent, &children, &n)) continue;
        if (children) XFree(children);
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (parent == root && XGetGeometry(d, id, &root, &x, &y, &w, &h, &border, &depth)) size.emplace(w, h);
    }
    XCloseDisplay(d);
    return size;
}

TEST_F(X11Tray, TheTooltipIsDrawnAtTheDesktopsScale) {
    const std::string cx = std::to_string(int(rect->x + rect->width / 2.0));
    const std::string cy = std::to_string(int(rect->y + rect->height / 2.0));
    // The pointer leaves the icon and comes back: the tooltip shows at the scale set.
    auto shown_at = [&](float scale) {
        tray->set_scale(scale);
        xdotool({"mousemove", "0", "600"});
        EXPECT_TRUE(eventually([] { return !tooltip_size(); })) << "the tooltip stayed";
        xdotool({"mousemove", cx, cy});
        std::optional<std::pair<unsigned, unsigned>> size;
        EXPECT_TRUE(eventually([&] { return (size = tooltip_size()).has_value(); })) << "no tooltip at " << scale;
        return size.value_or(std::pair<unsigned, unsigned>{0, 0});
    };
    const auto at_1 = shown_at(1);
    EXPECT_EQ(at_1, (std::pair<unsigned, unsigned>{56, 19}));  // "Tollwick" in "fixed" (6 × 13)
    const auto at_2 = shown_at(2);
    EXPECT_GE(at_2.second * 4, at_1.second * 7) << at_2.second << " pixels high at 2, " << at_1.second << " at 1";
    EXPECT_LE(at_2.second * 2, at_1.second * 5) << at_2.second << " pixels high at 2, " << at_1.second << " at 1";
    EXPECT_GE(at_2.first * 2, at_1.first * 3) << at_2.first << " pixels wide at 2, " << at_1.first << " at 1";
    // No desktop is scaled beyond 5, nor by a value that is no positive number: that
    // reads as unset, as it does for the window.
    EXPECT_EQ(shown_at(50), shown_at(5));
    for (float unset : {std::nanf(""), 0.0f, -0.0f, -0.25f, -2.0f})
        EXPECT_EQ(shown_at(unset), at_1) << "at " << unset;
}

// Moves the pointer and waits until the server has it there: the crossings it makes are
// then on their way to every client.
void pointer_to(int x, int y) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    eventually([&] {
        Window root = 0, child = 0;
        int rx = -1, ry = -1, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return rx == x && ry == y;
    });
    XCloseDisplay(d);
}

// Only while the popover shows does the icon listen for presses and keys elsewhere: at
// any other time a press on the display costs it nothing, not even an event to drop. Nor
// does it show its tooltip over the popover, also where the pointer comes to rest on it
// then (as where a tray docks it again under the resting pointer).
TEST_F(X11Tray, ListensElsewhereAndHoldsItsTooltipOnlyWhileThePopoverShows) {
    const int cx = static_cast<int>(rect->x + rect->width / 2.0);
    const int cy = static_cast<int>(rect->y + rect->height / 2.0);
    auto heard_elsewhere = [&] {
        std::lock_guard lock(events.mutex);
        std::vector<TrayEvent> out;
        std::copy_if(events.seen.begin(), events.seen.end(), std::back_inserter(out),
                     [](const TrayEvent& e) { return e.elsewhere; });
        return out;
    };
    // A click elsewhere and a key (waited for when they are to be heard: the press is
    // placed where the pointer is as it is taken), then a right click on the icon: once
    // the icon's own click is in, whatever came of the two before it has come too.
    auto elsewhere = [&](bool listening) {
        {
            std::lock_guard lock(events.mutex);
            events.seen.clear();
        }
        xdotool({"mousemove", "300", "500", "click", "1"});
        xdotool({"key", "shift"});
        if (listening) {
            EXPECT_TRUE(eventually([&] { return heard_elsewhere().size() >= 2; }));
        }
        xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "click", "3"});
        EXPECT_TRUE(eventually([&] { return events.has(MouseButton::Right, true); })) << "the icon's click never came";
        return heard_elsewhere();
    };
    EXPECT_TRUE(elsewhere(false).empty()) << "heard elsewhere with no popover";

    tray->set_popover_shown(true);
    const std::vector<TrayEvent> heard = elsewhere(true);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(!heard[0].key && heard[0].button == MouseButton::Left && heard[0].x == 300 && heard[0].y == 500);
    EXPECT_TRUE(heard[1].key);

    // The pointer comes to rest on the icon: no tooltip. The icon drawn anew after the
    // pointer got there says the crossing has been taken.
    pointer_to(0, 600);
    pointer_to(cx, cy);
    tray->set_image(ticket(90));
    EXPECT_TRUE(docked([](const Rect& r) { return r.width == icon_width(ticket(90), r.height); }));
    EXPECT_FALSE(tooltip_size()) << "a tooltip over the popover";
    // A tooltip that shows goes when the popover comes.
    tray->set_popover_shown(false);
    pointer_to(0, 600);
    pointer_to(cx, cy);
    EXPECT_TRUE(eventually([] { return tooltip_size().has_value(); })) << "no tooltip without the popover";
    tray->set_popover_shown(true);
    EXPECT_TRUE(eventually([] { return !tooltip_size(); })) << "the tooltip stays over the popover";

    tray->set_popover_shown(false);
    EXPECT_TRUE(elsewhere(false).empty()) << "still heard elsewhere once the popover went";
}

// Killing the icon's client (xkill, a window manager's "Kill Client") ends the tray's
// connection while the program's own lives on: the icon comes back in the tray on a new
// one, and answers clicks there.
TEST_F(X11Tray, ComesBackWhenItsConnectionIsKilled) {
    xdotool({"mousemove", "0", "600"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const WindowId icon = icon_window();
        ASSERT_NE(icon, 0u);
        const int changes = events.dock_changes.load();
        auto done = os::run({"xkill", "-id", std::to_string(icon)});
        ASSERT_TRUE(done && done->exit_status == 0);
        EXPECT_TRUE(docked([&](const Rect&) { return events.dock_changes.load() >= changes + 2 && icon_window(); }))
            << "the icon did not come back after its client was killed";
    }
    ASSERT_TRUE(settled());
    {
        std::lock_guard lock(events.mutex);
        events.seen.clear();
    }
    xdotool({"mousemove", std::to_string(int(rect->x + rect->width / 2.0)),
             std::to_string(int(rect->y + rect->height / 2.0)), "click", "1"});
    EXPECT_TRUE(eventually([&] { return events.has(MouseButton::Left, true); }));
    EXPECT_EQ(stray_windows(), "");
}

TEST_F(X11Tray, MovesToANewTrayHost) {
    EXPECT_LT(rect->y, 400);
    // The panel quits (the harness started it; the server names its process), and
    // starts again at the bottom of the screen.
    auto x = Connection::open();
    ASSERT_TRUE(x);
    Display* d = x->display();
    auto host = x->owner(XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)));
    ASSERT_TRUE(host && host->pid > 0);
    const int changes = events.dock_changes.load();
    ::kill(host->pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !tray_host_up() && !tray->rect() && !tray->docked(); }));
    EXPECT_TRUE(eventually([&] { return events.dock_changes.load() > changes; })) << "leaving the tray was not announced";
    // Handed back to the root by the server, the icon does not stay there as a window.
    EXPECT_TRUE(eventually([] { return visible_windows("tollwick") == 0; }));
    Child bottom({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                  "--SetDockType", "true", "--transparent", "false"});
    EXPECT_TRUE(docked([](const Rect& r) { return r.y > 400; }));
    EXPECT_TRUE(tray->docked());
}

TEST(BareX11, NoTrayHostMeansNoIconUntilOneComes) {
    auto platform = make_platform();
    auto made = platform->create_tray("Tollwick", nullptr, nullptr);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_FALSE((*made)->docked());
    EXPECT_FALSE((*made)->rect());
    EXPECT_EQ(visible_windows("tollwick"), 0);
}

// With no tray host to size it, the icon is resized by another client twice in quick
// succession, to two heights: it answers with the width its image wants, then settles.
TEST(BareX11, AnIconResizedTwiceQuicklySettles) {
    auto platform = make_platform();
    auto made = platform->create_tray("Tollwick", nullptr, nullptr);
    ASSERT_TRUE(made.ok()) << made.error();
    const Image image = ticket(60);
    (*made)->set_image(image);
    ASSERT_NE(icon_width(image, 30), icon_width(image, 31));
    std::vector<WindowId> own;
    ASSERT_TRUE(eventually([&] { return (own = own_windows()).size() == 1; }));
    const WindowId icon = own[0];
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    auto size = [&] {
        Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(d, icon, &root, &x, &y, &w, &h, &border, &depth);
        return std::pair{w, h};
    };
    // The icon has taken the image's width before the test resizes it.
    ASSERT_TRUE(eventually([&] {
        auto [w, h] = size();
        return w == icon_width(image, h);
    }));
    XSelectInput(d, icon, StructureNotifyMask);
    for (int height : {30, 31}) {
        XWindowChanges change{};
        change.width = 5;
        change.height = height;
        XConfigureWindow(d, icon, CWWidth | CWHeight, &change);
    }
    XFlush(d);
    // Settled: two seconds pass without the icon being resized.
    const bool settled = eventually(
        [&] {
            bool resized = false;
            for (auto quiet_until = std::chrono::steady_clock::now() + 2s;
                 std::chrono::steady_clock::now() < quiet_until;) {
                while (XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                    resized = resized || e.type == ConfigureNotify;
                }
                std::this_thread::sleep_for(50ms);
            }
            return !resized;
        },
        60s);
    EXPECT_TRUE(settled) << "the icon is still being resized";
    const auto [w, h] = size();
    EXPECT_EQ(h, 31u);
    EXPECT_EQ(w, icon_width(image, 31));
    // An icon that never settles would keep its thread busy: end its connection so
    // the test can end (it is made again on a new one).
    if (!settled) XKillClient(d, icon);
    XCloseDisplay(d);
}

// Under openbox with no tray host at first (LateTray.*, TrayInk.*): the hosts are
// started by the tests.
std::vector<std::string> trayer(const std::string& tint) {
    return {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
            "--SetDockType", "true", "--transparent", "true", "--tint", tint, "--alpha", "0"};
}

// A tint2 panel holding only the tray, on a background of that colour.
std::vector<std::string> tint2(const std::filesystem::path& config, const std::string& colour) {
    std::ofstream(config) << "rounded = 0\nborder_width = 0\nbackground_color = " << colour
                          << " 100\nborder_color = #000000 0\n"
                          << "panel_items = S\npanel_position = top right horizontal\npanel_size = 200 28\n"
                          << "panel_background_id = 1\nsystray_background_id = 1\nsystray_padding = 4 2 4\n"
                          << "systray_icon_size = 22\n";
    return {"tint2", "-c", config.string()};
}

class LateTray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tray_host_up());
        auto made = platform->create_tray("Tollwick", events.handler(), events.changed());
        ASSERT_TRUE(made.ok()) << made.error();
        tray = std::move(made).value();
        tray->set_image(ticket(60));
    }
    bool docked_in_view() {
        auto r = tray->rect();
        return tray->docked() && r && r->height > 0 && r->x >= 0 && r->y >= 0 && r->x + r->width <= 1280 &&
               r->y + r->height <= 800;
    }
    bool gone() { return !tray->docked() && !tray->rect() && visible_windows("tollwick") == 0; }

    tollwick::testing::TempDir dir;
    std::unique_ptr<Platform> platform = make_platform();
    Events events;
    std::unique_ptr<TrayIcon> tray;
};

TEST_F(LateTray, DocksInEachHostThatStartsAndLeavesWithIt) {
    EXPECT_FALSE(tray->docked());
    EXPECT_EQ(visible_windows("tollwick"), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "trayer" : "tint2");
        const int changes = events.dock_changes.load();
        {
            Child host(round == 0 ? trayer("0xffffff") : tint2(dir.path() / "tint2rc", "#202020"));
            ASSERT_TRUE(eventually([&] { return docked_in_view(); })) << "the icon did not dock in a late tray";
            // Announced by the tray thread once it has docked, which may come a moment later.
            EXPECT_TRUE(eventually([&] { return events.dock_changes.load() > changes; })) << "docking was not announced";
            auto settled = settled_rect(*tray, [](const Rect&) { return true; });
            ASSERT_TRUE(settled);
            auto r = *settled;
            xdotool({"mousemove", std::to_string(int(r.x + r.width / 2.0)), std::to_string(int(r.y + r.height / 2.0)),
                     "click", "1"});
            EXPECT_TRUE(eventually([&] { return events.has(MouseButton::Left, true); }));
        }
        EXPECT_TRUE(eventually([&] { return gone(); })) << "the icon stayed after its host went";
    }
}

TEST_F(LateTray, AHostThatComesAndGoesOftenStillGetsTheIcon) {
    for (int round = 0; round < 6; ++round) {
        Child host(trayer("0xffffff"));
        // Gone again at once, or a moment after it took the icon.
        if (round % 2) eventually([&] { return tray->docked(); }, 10s);
    }
    EXPECT_TRUE(eventually([&] { return gone(); }));
    Child last(tint2(dir.path() / "tint2rc", "#000000"));
    EXPECT_TRUE(eventually([&] { return docked_in_view(); }));
}

// What the screen shows inside the icon: the ink of a solid block, and the tray beside it.
struct Shown {
    std::array<std::uint8_t, 3> ink{}, ground{};
};
std::optional<Shown> shown(const Rect& r) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    XImage* image = XGetImage(d, DefaultRootWindow(d), int(r.x), int(r.y), r.width, r.height, AllPlanes, ZPixmap);
    std::optional<Shown> out;
    if (image) {
        auto at = [&](int x, int y) {
            unsigned long p = XGetPixel(image, x, y);
            return std::array<std::uint8_t, 3>{std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)};
        };
        const int mid = int(r.height) / 2;
        out = Shown{at(int(r.width) / 4, mid), at(int(r.width) - 2, mid)};
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return out;
}

// The left half of the ticket inked, the right half clear.
Image half_inked() {
    Image img{88, 44, std::vector<std::uint8_t>(88 * 44 * 4, 0), std::nullopt};
    for (std::uint32_t y = 0; y < 44; ++y)
        for (std::uint32_t x = 0; x < 44; ++x) img.rgba[(y * 88 + x) * 4 + 3] = 255;
    return img;
}

class TrayInk : public LateTray {
protected:
    // Waits until the icon shows its ink on the tray's ground with at least 3:1 contrast,
    // and gives what it showed last.
    std::optional<Shown> readable_ink() {
        std::optional<Shown> last;
        eventually([&] {
            auto r = tray->rect();
            if (!tray->docked() || !r || r->width < 8) return false;
            last = shown(*r);
            return last && contrast_ratio(relative_luminance(last->ink), relative_luminance(last->ground)) >= 3;
        }, 20s);
        return last;
    }
    // Waits until the tray behind the icon is light and the ink readable on it.
    bool readable_on_light() {
        return eventually([&] {
            auto r = tray->rect();
            auto now = r ? shown(*r) : std::nullopt;
            return now && relative_luminance(now->ground) > 0.5 &&
                   contrast_ratio(relative_luminance(now->ink), relative_luminance(now->ground)) >= 3;
        }, 30s);
    }
};

TEST_F(TrayInk, StandsOutOnDarkAndLightTrays) {
    tray->set_image(half_inked());
    struct Case {
        const char* name;
        std::vector<std::string> host;
        bool dark;
    };
    const Case cases[] = {
        {"trayer, black", trayer("0x000000"), true},
        {"trayer, white", trayer("0xffffff"), false},
        {"tint2, black", tint2(dir.path() / "black", "#000000"), true},
        {"tint2, white", tint2(dir.path() / "white", "#ffffff"), false},
        {"tint2, its own default look", {"tint2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child host(c.host);
        auto seen = readable_ink();
        ASSERT_TRUE(seen) << "no icon shown";
        const double ground = relative_luminance(seen->ground);
        const double ink = relative_luminance(seen->ink);
        EXPECT_EQ(ground < 0.18, c.dark) << "the tray is not what the case says";
        EXPECT_GE(contrast_ratio(ink, ground), 3.0) << "ink " << int(seen->ink[0]) << " on " << int(seen->ground[0]);
    }
}

// A bare tray host of the test's own: it docks icons on a plain background, and can
// repaint that background without telling its icons, as some panels do.
class PlainHost {
public:
    PlainHost() : d_(XOpenDisplay(nullptr)) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0x000000;
        panel_ = XCreateWindow(d_, DefaultRootWindow(d_), 900, 0, 120, 30, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapWindow(d_, panel_);
        Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(d_, selection, panel_, CurrentTime);
        XEvent manager{};
        manager.xclient.type = ClientMessage;
        manager.xclient.window = DefaultRootWindow(d_);
        manager.xclient.message_type = XInternAtom(d_, "MANAGER", False);
        manager.xclient.format = 32;
        manager.xclient.data.l[0] = CurrentTime;
        manager.xclient.data.l[1] = static_cast<long>(selection);
        manager.xclient.data.l[2] = static_cast<long>(panel_);
        XSendEvent(d_, DefaultRootWindow(d_), False, StructureNotifyMask, &manager);
        XFlush(d_);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainHost() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    // A new background, painted without a word to the icons.
    void repaint(unsigned long pixel) {
        std::lock_guard lock(mutex_);
        XSetWindowBackground(d_, panel_, pixel);
        XClearWindow(d_, panel_);
        XFlush(d_);
    }

private:
    void serve() {
        const Atom opcode = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                while (XPending(d_)) {
                    XEvent e;
                    XNextEvent(d_, &e);
                    if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
                        auto icon = static_cast<Window>(e.xclient.data.l[2]);
                        XReparentWindow(d_, icon, panel_, 8, 4);
                        XResizeWindow(d_, icon, 44, 22);
                        XMapWindow(d_, icon);
                        XFlush(d_);
                    }
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    Display* d_;
    Window panel_ = 0;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(TrayInk, FollowsAPanelThatRepaintsWithoutTellingItsIcons) {
    tray->set_image(half_inked());
    PlainHost host;
    auto on_black = readable_ink();
    ASSERT_TRUE(on_black);
    EXPECT_GT(relative_luminance(on_black->ink), 0.5);
    host.repaint(0xFFFFFF);
    EXPECT_TRUE(readable_on_light()) << "the ink did not follow the panel";
}

TEST_F(TrayInk, FollowsThePanelWhenItsBackgroundChanges) {
    tray->set_image(half_inked());
    const auto config = dir.path() / "tint2rc";
    Child host(tint2(config, "#000000"));
    auto on_black = readable_ink();
    ASSERT_TRUE(on_black);
    EXPECT_GT(relative_luminance(on_black->ink), 0.5);
    // The panel's look is edited and tint2 told to read it again.
    tint2(config, "#f0f0f0");
    ::kill(host.pid(), SIGUSR1);
    EXPECT_TRUE(readable_on_light()) << "the ink did not follow the lighter panel";
}

// The server resources the tray icon's connection holds, by type ("GC", "WINDOW"...):
// the client that made the windows of class tollwick. Empty when there is none.
std::map<std::string, long> icon_resources() {
    std::map<std::string, long> out;
    std::string found = xdotool({"search", "--classname", "tollwick"});
    if (found.empty()) return out;
    const XID window = std::stoul(found);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    int clients_n = 0;
    XResClient* clients = nullptr;
    XResQueryClients(d, &clients_n, &clients);
    for (int i = 0; i < clients_n; ++i) {
        if ((window & ~clients[i].resource_mask) != clients[i].resource_base) continue;
        int types_n = 0;
        XResType* types = nullptr;
        if (XResQueryClientResources(d, clients[i].resource_base, &types_n, &types)) {
            for (int t = 0; t < types_n; ++t) {
                char* name = XGetAtomName(d, types[t].resource_type);
                if (name) {
                    out[name] = static_cast<long>(types[t].count);
                    XFree(name);
                }
            }
            XFree(types);
        }
    }
    if (clients) XFree(clients);
    XCloseDisplay(d);
    return out;
}

// Every tray host that goes takes its embedding window with it, or hands the icon back
// to the root: either way the icon holds no more on the server than before the host came.
TEST_F(LateTray, HostsThatGoLeaveNoServerResourcesBehind) {
    // Away from every tray: hovering the icon would make its tooltip's window.
    xdotool({"mousemove", "0", "600"});
    std::map<std::string, long> before;
    ASSERT_TRUE(eventually([&] {
        before = icon_resources();
        return before.count("WINDOW") && before.count("GC");
    })) << "the icon's client was not found";
    auto counts = [&](const std::map<std::string, long>& now) {
        std::string out = "now (before):";
        for (const auto& [type, n] : now)
            out += " " + type + "=" + std::to_string(n) + " (" + std::to_string(before[type]) + ")";
        return out;
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Child>()> start;  // none: the test's own host
    };
    const Case cases[] = {
        {"trayer killed", [] { return std::make_unique<Child>(trayer("0xffffff")); }},
        {"tint2 killed", [&] { return std::make_unique<Child>(tint2(dir.path() / "tint2rc", "#202020")); }},
        {"a host that destroys its panel", [] { return std::unique_ptr<Child>(); }},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            {
                auto host = c.start();
                std::optional<PlainHost> own;
                if (!host) own.emplace();
                ASSERT_TRUE(eventually([&] { return docked_in_view(); }));
            }
            ASSERT_TRUE(eventually([&] { return gone(); }));
            std::map<std::string, long> now;
            EXPECT_TRUE(eventually([&] { return (now = icon_resources()) == before; }, 20s)) << counts(now);
        }
    }
}

// Under icewm, whose tray is part of the window manager (WmRestart.*): it restarts with
// the icon in its tray, as `icewm -r` and every change of theme do, or is killed and
// started again. Its tray ends without handing the icon back, and the server puts the
// icon on the root, shown, where the new window manager would take it for a window.
class WmRestart : public X11Tray {
protected:
    void SetUp() override {
        X11Tray::SetUp();
        // Away from the taskbar: hovering the icon would show its tooltip.
        xdotool({"mousemove", "600", "300"});
    }
    // icewm gives its tray's icons a size of its own.
    bool laid_out(const Rect&) const override { return true; }
    // Docked in the tray at the foot of the screen (icewm's taskbar), and nowhere else.
    bool docked_in_taskbar(std::string& strays) {
        return docked([](const Rect& r) { return r.y > 400 && r.y + r.height <= 800; }) &&
               (strays = stray_windows()).empty();
    }
};

// Reports the end of a window it was made for.
class EndOf {
public:
    explicit EndOf(WindowId window) : d_(XOpenDisplay(nullptr)), window_(window) {
        if (d_) XSelectInput(d_, window_, StructureNotifyMask);
        if (d_) XSync(d_, False);
    }
    ~EndOf() {
        if (d_) XCloseDisplay(d_);
    }
    bool ended() {
        while (d_ && XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.window == window_) ended_ = true;
        }
        return ended_;
    }

private:
    Display* d_;
    WindowId window_;
    bool ended_ = false;
};

TEST_F(WmRestart, TheIconDocksInEachNewTrayAndNowhereElse) {
    std::optional<Child> started;  // the window manager this test started, once it killed one
    for (int round = 0; round < 10; ++round) {
        const bool killed = round % 3 == 2;
        SCOPED_TRACE((killed ? "killed and started again, round " : "icewm -r, round ") + std::to_string(round));
        const WindowId owner = tray_owner();
        ASSERT_NE(owner, 0u);
        EndOf tray_of(owner);
        if (killed) {
            auto x = Connection::open();
            ASSERT_TRUE(x);
            auto wm = x->owner(owner);
            ASSERT_TRUE(wm && wm->pid > 0);
            ::kill(wm->pid, SIGKILL);
            ASSERT_TRUE(eventually([&] { return tray_of.ended(); }));
            started.reset();
            started.emplace(std::vector<std::string>{"icewm"});
        } else {
            auto done = os::run({"icewm", "-r"});
            ASSERT_TRUE(done && done->exit_status == 0);
            ASSERT_TRUE(eventually([&] { return tray_of.ended(); })) << "icewm did not restart";
        }
        std::string strays;
        EXPECT_TRUE(eventually([&] { return docked_in_taskbar(strays); })) << "docked: " << tray->docked() << ";" << strays;
        // A window manager may take a window some time after it starts.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(docked_in_taskbar(strays)) << "docked: " << tray->docked() << ";" << strays;
    }
}

TEST(BareX11, WithoutAWindowManagerTheFocusDecides) {
    auto x = Connection::open();
    ASSERT_TRUE(x);
    // openbox has exited: its check window is gone but the root still names it.
    Display* d = x->display();
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                 &after, &data),
              Success);
    EXPECT_EQ(count, 1u);
    if (data) XFree(data);
    EXPECT_FALSE(x->ewmh_trusted());
    auto platform = make_platform();
    App a("xterm");
    App b("xlogo");
    for (App* app : {&a, &b, &a}) {
        xdotool({"windowfocus", "--sync", std::to_string(app->window)});
        EXPECT_TRUE(eventually([&] {
            auto front = platform->frontmost_app();
            return front && front->pid == app->child.pid();
        })) << app->instance;
    }
    std::vector<AppInfo> apps;
    EXPECT_TRUE(eventually([&] {
        apps = platform->running_apps();
        return lists(apps, {"xterm", "Test Terminal"}) && lists(apps, {"xlogo", "XLogo"});
    }));
}

// Without a window manager, opening an app that runs raises its window and gives it the
// focus.
TEST(BareX11, OpeningARunningAppFocusesIt) {
    auto platform = make_platform();
    App term("xterm");
    App logo("xlogo");
    xdotool({"windowfocus", "--sync", std::to_string(term.window)});
    ASSERT_TRUE(front_at(*platform, term.window));
    platform->open_app("xlogo");
    EXPECT_TRUE(front_at(*platform, logo.window)) << "the running app was not focused";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(xdotool({"search", "--class", "xlogo"}), std::to_string(logo.window) + "\n") << "a second copy was started";
}

}  // namespace
}  // namespace tollwick::platform::x11

int main(int argc, char** argv) {
    // The names of apps come from desktop entries: only the test's own count here.
    tollwick::testing::TempDir data;
    std::filesystem::create_directories(data.path() / "home" / "applications");
    std::filesystem::create_directories(data.path() / "system");
    std::ofstream(data.path() / "home" / "applications" / "test-terminal.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Terminal\nExec=xterm\nStartupWMClass=XTerm\n";
    // A reading app whose every start is written down, with its pid.
    namespace x = tollwick::platform::x11;
    x::reader_starts = data.path() / "reader-starts";
    const auto start_reader = data.path() / "start-reader";
    std::ofstream(start_reader) << "#!/bin/sh\necho $$ >> '" << x::reader_starts.string()
                                << "'\nexec xterm -name tw-reader -class Reader\n";
    std::filesystem::permissions(start_reader, std::filesystem::perms::owner_all);
    std::ofstream(data.path() / "home" / "applications" / "reader.desktop")
        << "[Desktop Entry]\nType=Application\nName=Reader\nExec=" << start_reader.string() << "\n";
    setenv("XDG_DATA_HOME", (data.path() / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (data.path() / "system").c_str(), 1);
    std::optional<tollwick::platform::x11::Child> compositor;
    if (std::getenv("TRAY_COMPOSITOR")) compositor.emplace(std::vector<std::string>{"xcompmgr"});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
