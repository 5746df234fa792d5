// Opens the real window (GLFW, OpenGL 3, Dear ImGui) on a prepared App and shows one
// screen, for screen shots: "menu", "lock", "settings-goal", "settings-bank",
// "week-young", "week-season", "sign-in-email", "sign-in-password", "sign-in-code" or
// "sign-in-done" as the argument. The App runs on the fake platform and a worker queue
// nobody reads, so nothing leaves the machine. After a few frames it prints
// "ready X Y W H" (the window's rectangle) and keeps drawing until killed or 30 seconds
// have passed.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/app/app.h"
#include "desktop/platform/fake/fake_platform.h"
#include "desktop/text/fonts.h"
#include "desktop/window/glfw_window.h"

namespace {

using namespace tollwick;

// Drives one prepared App as the window's frame handler and counts frames. At the thirtieth frame
// it prints the window rectangle once, and it quits after 30 seconds of wall time.
class Shot final : public FrameHandler {
public:
    Shot(std::unique_ptr<App> app, AppWindow& window, const std::function<void(App&)>& prepare)
        : app_(std::move(app)), window_(window) {
        // The scene's changes are applied once, after the App is created and before its first
        // frame.
        prepare(*app_);
    }

    void update() override {
        app_->update();
        // Asks for a repaint in 0.05 seconds, so frames keep coming without input and both the
        // frame count and the time limit advance.
        window_.repaint_after(0.05);
    }
    void ui() override {
        app_->ui();
        ++frames_;
        // Only the thirtieth frame prints. If the window reports no rectangle nothing is printed,
        // but stdout is still flushed.
        if (frames_ == 30) {
            // Let the fitted size settle before telling the caller where to look.
            if (auto r = window_.inner_rect())
                std::printf("ready %.0f %.0f %.0f %.0f\n", r->x, r->y, r->width, r->height);
            std::fflush(stdout);
        }
        if (std::chrono::steady_clock::now() - start_ > std::chrono::seconds(30)) window_.quit();
    }

private:
    std::unique_ptr<App> app_;
    AppWindow& window_;
    int frames_ = 0;
    // Taken at construction, so the 30 seconds run from when the window's handler is made.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A session of `minutes` read in `source` on `device`, `days` days before now.
void read(Ledger& ledger, const std::string& source, const std::string& device, std::int64_t now, int days,
          std::uint32_t minutes) {
    // The session starts `days` whole days plus three hours before now; for example, days 0 starts
    // three hours ago.
    const std::int64_t started = now - days * 86400 - 3 * 3600;
    (void)ledger.record(Session{source + "@" + device + "@" + std::to_string(started), source, device, started,
                                minutes * 60, Verdict::Learning});
}

// Describes one screen shot: which screen to show, the pass and rules, the account state, extra
// ledger entries and last changes to the App. The defaults give the menu screen with a daily goal
// of 20.
struct Scene {
    Screen screen = Screen::Menu;
    bool season_pass = true;
    Rules rules{Mode::DailyGoal{20}};
    AccountStatus status{AccountStatus::SignedOut{}};
    std::function<void(Ledger&, std::int64_t now)> ledger = [](Ledger&, std::int64_t) {};
    std::function<void(App&)> app = [](App&) {};
};

// The name is tested with separate ifs, so an unknown name keeps every default and shows the menu.
Scene scene_of(const std::string& name) {
    Scene s;
    const AccountStatus signed_in{AccountStatus::SignedIn{std::nullopt, "Ada Lovelace"}};
    if (name == "lock") s.screen = Screen::Lock;
    if (name == "settings-goal") {
        s.screen = Screen::Settings;
        s.season_pass = false;
        s.app = [](App& app) { app.verdicts = {{"org.kindle", Verdict::Learning}}; };
    }
    if (name == "settings-bank") {
        s.screen = Screen::Settings;
        s.rules = Rules{Mode::Bank{60, true}};
        // The last sync is three minutes before the real time, so the sync line shows an age.
        s.status = AccountStatus{AccountStatus::SignedIn{static_cast<std::int64_t>(std::time(nullptr)) - 180, "Ada Lovelace"}};
        s.app = [](App& app) { app.verdicts = {{"org.kindle", Verdict::Learning}}; };
    }
    if (name == "week-young" || name == "week-season") {
        s.screen = Screen::Week;
        s.status = signed_in;
        const bool young = name == "week-young";
        s.ledger = [young](Ledger& ledger, std::int64_t now) {
            (void)ledger.set_label("app:org.calibre", "Calibre");
            read(ledger, "site:en.wikipedia.org", "ios-phone", now, 0, 9);
            if (young) return;
            // Ten weeks of a season: paid days, short days and days off.
            for (int days : {70, 69, 66, 60, 52, 45, 44, 38, 31, 24, 23, 17, 10, 9, 8, 3, 2, 1})
                read(ledger, "app:org.calibre", "linux-shot", now, days, days % 3 == 0 ? 12 : 25);
            read(ledger, "page:https://www.gutenberg.org/ebooks/1342", "mac-laptop", now, 1, 14);
            read(ledger, "app:org.calibre", "mac-laptop", now, 2, 6);
        };
    }
    if (name.starts_with("sign-in")) {
        s.screen = Screen::SignIn;
        if (name == "sign-in-email") s.app = [](App& app) { app.email = "ada@example.com"; };
        if (name == "sign-in-password") {
            s.status = AccountStatus{AccountStatus::NoAccount{"ada@example.com"}};
            s.app = [](App& app) { app.password = "correct horse battery"; };
        }
        if (name == "sign-in-code") {
            s.status = AccountStatus{AccountStatus::CodeSent{"ada@example.com", false}};
            s.app = [](App& app) { app.code = "381"; };
        }
        if (name == "sign-in-done") s.status = signed_in;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string screen = argc > 1 ? argv[1] : "menu";
    const Scene scene = scene_of(screen);
    // The folder name carries the process id, so shots run at the same time do not share a ledger.
    const auto dir = std::filesystem::temp_directory_path() / ("tollwick-shot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    SystemClock clock;
    const std::int64_t now = clock.now();
    const LocalDateTime local = local_time(now);
    std::shared_ptr<Ledger> ledger = *Ledger::open((dir / "ledger.sqlite").string());
    const bool lock = scene.screen == Screen::Lock;
    (void)ledger->set_rules(scene.rules);
    (void)ledger->correct("app:org.kindle", Verdict::Learning);
    // Seven minutes read earlier today.
    const std::int64_t started = std::max(local_day_start(local), now - 3600);
    (void)ledger->record(Session{"app:org.kindle@linux-shot@" + std::to_string(started), "app:org.kindle",
                                 "linux-shot", started, 7 * 60, Verdict::Learning});
    scene.ledger(*ledger, now);

    platform::fake::FakePlatform platform;
    platform.has_tray = false;
    platform.autostart = (dir / "autostart/tollwick.desktop").string();
    // Every screen except the lock screen gets a foreground app.
    if (!lock) platform.front = platform::FrontApp{"org.kindle", "Kindle", 4300};

    AppStart start;
    // The App starts from the status the ledger computes for today, after the entries above were
    // recorded.
    start.status = *ledger->status(today_of(local), now);
    start.data_dir = dir.string();
    start.config = Config{{{"org.kindle", "Kindle"}, {"org.calibre", "Calibre"}},
                          {{"com.discord", "Discord"}, {"com.valvesoftware.steam", "Steam"}}};
    start.device_id = "linux-shot";
    start.config_path = (dir / "apps.json").string();
    start.rules = scene.rules;
    start.ledger = ledger;
    start.season_pass = scene.season_pass;
    // The screen is handed over as its numeric value.
    start.show = static_cast<std::uint8_t>(scene.screen);

    const auto result = run_window([&](AppWindow& window, std::function<void()> repaint) {
        AppHost host;
        host.platform = &platform;
        host.window = &window;
        host.clock = &clock;
        host.repaint = std::move(repaint);
        host.analytics = [](analytics::Message) {};
        // The worker only exposes a shared record holding the scene's account state, so every
        // screen shows that state without contacting anything.
        host.spawn_worker = [&scene](std::shared_ptr<Ledger>, Account, Repaint) {
            auto [sender, receiver] = command_queue();
            auto shared = std::make_shared<SharedRecord>();
            shared->value.status = scene.status;
            // The receiving end goes at once: commands are dropped, as with a worker gone.
            return Worker{std::move(sender), shared, {}};
        };
        // A reopen is never requested.
        host.take_reopen = [] { return false; };
        return std::make_unique<Shot>(App::create(std::move(start), std::move(host)), window, scene.app);
    }, [](float pixels_per_point, int max_texture_size) {
        // Fonts are installed for the window's pixel scale and the largest texture it allows.
        text::install_fonts(pixels_per_point, max_texture_size);
    });
    // The temporary folder is removed after the window closes, whether or not it ran.
    std::filesystem::remove_all(dir);
    if (!result) {
        // A window failure is reported with its message and exit status 1.
        std::fprintf(stderr, "screenshot: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
