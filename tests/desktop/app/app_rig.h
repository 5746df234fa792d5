// An App on fakes: a real ledger file, the scripted platform and window, a clock the
// test sets, the worker's command queue read by the test, the analytics messages
// recorded, and a headless ImGui context (no GL, no window).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/ledger.h"
#include "desktop/app/app.h"
#include "desktop/platform/fake/fake_platform.h"
#include "desktop/text/fonts.h"
#include "desktop/views/gui.h"
#include "desktop/window/fake_window.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick::testing {

class FakeClock final : public Clock {
public:
    std::int64_t time = 0;
    std::int64_t now() override { return time; }
};

// ImGui wants one current context; frames run without any rendering backend.
class HeadlessUi {
public:
    HeadlessUi() {
        // The window bakes the screens' fonts for the program; here they are baked once,
        // at 100 %, for every rig.
        context_ = ImGui::CreateContext(shared_atlas());
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(300, 320);
        io.DeltaTime = 1.0f / 60;
        io.FontDefault = text::font(text::Family::Proportional, 12.5f);
    }
    ~HeadlessUi() { ImGui::DestroyContext(context_); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

private:
    ImGuiContext* context_;
};

// 2026-03-09, a Monday, 00:00 in Berlin (the tests run with TZ=Europe/Berlin).
inline constexpr std::int64_t monday = 1773010800;
inline constexpr std::int64_t day = 86400;
inline constexpr std::int64_t hour = 3600;

class AppRig {
public:
    struct Setup {
        Config config = Config{{{"org.reader", "Reader"}, {"org.notes", "Notes"}},
                               {{"com.discord", "Discord"}, {"com.steam", "Steam"}}};
        Rules rules;  // stored before the App starts when not the default
        bool season_pass = false;
        std::uint8_t show = 0;
        bool tray = true;    // false: no icon can be made at all (no display)
        bool docked = true;  // false: the icon waits for a tray host
        bool launched_before = true;
        std::int64_t start = monday + day + 12 * hour;  // Tuesday noon
    };

    AppRig() : AppRig(Setup{}) {}
    explicit AppRig(Setup setup) {
        clock.time = setup.start;
        platform.has_tray = setup.tray;
        platform.tray->docked = setup.docked;
        ledger = *Ledger::open(dir.file("ledger.sqlite"));
        if (!(setup.rules == Rules{})) (void)ledger->set_rules(setup.rules);
        if (setup.launched_before) touch("launched");

        auto [sender, receiver] = command_queue();
        commands_in.emplace(std::move(receiver));
        auto shared = std::make_shared<SharedRecord>();
        worker_shared = shared;

        AppStart start;
        start.status = *ledger->status(today_of(local_time(clock.time)), clock.time);
        start.data_dir = dir.path().string();
        start.config = setup.config;
        start.device_id = "linux-d1";
        start.config_path = dir.file("apps.json");
        start.rules = setup.rules;
        start.ledger = ledger;
        start.season_pass = setup.season_pass;
        start.show = setup.show;

        AppHost host;
        host.platform = &platform;
        host.window = &window;
        host.clock = &clock;
        host.analytics = [this](analytics::Message m) { messages.push_back(std::move(m)); };
        host.spawn_worker = [this, sender = std::make_shared<CommandSender>(std::move(sender)), shared](
                                std::shared_ptr<Ledger>, Account account, Repaint) {
            account_path = account.path;
            return Worker{std::move(*sender), shared, {}};
        };
        host.take_reopen = [this] { return std::exchange(reopen, false); };
        host.repaint = [this] { ++repaints; };
        app = App::create(std::move(start), std::move(host));
    }

    void touch(const std::string& name) { std::fclose(std::fopen(dir.file(name).c_str(), "w")); }

    // One frame's logic at the clock's time.
    void frame() { app->update(); }
    // A frame `secs` seconds later.
    void frame_after(std::int64_t secs) {
        clock.time += secs;
        frame();
    }
    void refresh() { app->refresh(clock.time, local_day_start(local_time(clock.time))); }
    void front(const std::string& id, const std::string& name, std::int32_t pid) {
        platform.front = platform::FrontApp{id, name, pid};
    }
    void front_self() { platform.front = platform::FrontApp{"tollwick", "Tollwick", platform.pid}; }

    // Commands the App queued for the worker since the last call.
    std::vector<Command> commands() {
        std::vector<Command> out;
        while (true) {
            Received r = commands_in->receive_for(std::chrono::nanoseconds(0));
            auto* c = std::get_if<Command>(&r);
            if (!c) return out;
            out.push_back(std::move(*c));
        }
    }
    template <class T>
    std::size_t count_commands() {
        std::size_t n = 0;
        for (const Command& c : commands()) n += std::holds_alternative<T>(c.kind);
        return n;
    }

    // The first event of that name queued since the last `events()`; none when there is none.
    std::optional<json::Value> properties_of(const std::string& name) const {
        for (const analytics::Message& m : messages) {
            if (auto* c = std::get_if<analytics::Message::Capture>(&m.value); c && c->name == name) return c->properties;
            if (auto* d = std::get_if<analytics::Message::CaptureDaily>(&m.value); d && d->name == name)
                return d->properties;
        }
        return std::nullopt;
    }

    // Names of the analytics events queued since the last call ("daily:" marks once-a-day ones).
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const analytics::Message& m : messages) {
            if (auto* c = std::get_if<analytics::Message::Capture>(&m.value)) out.push_back(c->name);
            if (auto* d = std::get_if<analytics::Message::CaptureDaily>(&m.value)) out.push_back("daily:" + d->name);
        }
        messages.clear();
        return out;
    }

    HeadlessUi ui;
    TempDir dir;
    std::shared_ptr<Ledger> ledger;
    platform::fake::FakePlatform platform;
    FakeWindow window;
    FakeClock clock;
    bool reopen = false;
    int repaints = 0;  // wake-ups of the window loop asked for
    std::vector<analytics::Message> messages;
    std::shared_ptr<SharedRecord> worker_shared;
    std::string account_path;  // the session file the worker was given
    std::optional<CommandReceiver> commands_in;
    std::unique_ptr<App> app;
    RawDb raw{dir.file("ledger.sqlite")};
};

}  // namespace tollwick::testing
