// Opens the real window (GLFW, OpenGL 3, Dear ImGui) on a prepared App and shows one
// screen, for screen shots: "menu" or "lock" as the argument. The App runs on the fake
// platform and a worker queue nobody reads, so nothing leaves the machine. After a few
// frames it prints "ready X Y W H" (the window's rectangle) and keeps drawing until
// killed or 30 seconds have passed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/app.h"
#include "desktop/glfw_window.h"
#include "desktop/platform/fake/fake_platform.h"

namespace {

using namespace tollwick;

class Shot final : public FrameHandler {
public:
    Shot(std::unique_ptr<App> app, AppWindow& window) : app_(std::move(app)), window_(window) {}

    void update() override {
        app_->update();
        window_.repaint_after(0.05);
    }
    void ui() override {
        app_->ui();
        ++frames_;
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
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
    const std::string screen = argc > 1 ? argv[1] : "menu";
    const auto dir = std::filesystem::temp_directory_path() / ("tollwick-shot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    SystemClock clock;
    const std::int64_t now = clock.now();
    const LocalDateTime local = local_time(now);
    std::shared_ptr<Ledger> ledger = *Ledger::open((dir / "ledger.sqlite").string());
    const bool lock = screen == "lock";
    (void)ledger->set_rules(Rules{Mode::DailyGoal{20}});
    (void)ledger->correct("app:org.kindle", Verdict::Learning);
    // Seven minutes read earlier today.
    const std::int64_t started = std::max(local_day_start(local), now - 3600);
    (void)ledger->record(Session{"app:org.kindle@linux-shot@" + std::to_string(started), "app:org.kindle",
                                 "linux-shot", started, 7 * 60, Verdict::Learning});

    platform::fake::FakePlatform platform;
    platform.has_tray = false;
    if (!lock) platform.front = platform::FrontApp{"org.kindle", "Kindle", 4300};

    AppStart start;
    start.status = *ledger->status(today_of(local), now);
    start.data_dir = dir.string();
    start.config = Config{{{"org.kindle", "Kindle"}, {"org.calibre", "Calibre"}},
                          {{"com.discord", "Discord"}, {"com.valvesoftware.steam", "Steam"}}};
    start.device_id = "linux-shot";
    start.config_path = (dir / "apps.json").string();
    start.rules = Rules{Mode::DailyGoal{20}};
    start.ledger = ledger;
    start.season_pass = true;
    start.show = static_cast<std::uint8_t>(lock ? Screen::Lock : Screen::Menu);

    const auto result = run_window([&](AppWindow& window, std::function<void()> repaint) {
        AppHost host;
        host.platform = &platform;
        host.window = &window;
        host.clock = &clock;
        host.repaint = std::move(repaint);
        host.analytics = [](analytics::Message) {};
        host.spawn_worker = [](std::shared_ptr<Ledger>, Account, Repaint) {
            auto [sender, receiver] = command_queue();
            auto shared = std::make_shared<SharedRecord>();
            shared->value.status.state = AccountStatus::SignedOut{};
            // The receiving end goes at once: commands are dropped, as with a worker gone.
            return Worker{std::move(sender), shared, {}};
        };
        host.take_reopen = [] { return false; };
        return std::make_unique<Shot>(App::create(std::move(start), std::move(host)), window);
    });
    std::filesystem::remove_all(dir);
    if (!result) {
        std::fprintf(stderr, "screenshot: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
