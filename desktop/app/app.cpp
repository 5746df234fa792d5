#include "desktop/app/app.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "desktop/services/backend.h"
#include "desktop/text/fonts.h"
#include "desktop/text/shaping.h"
#include "desktop/views/screens.h"
#include "desktop/views/theme.h"
#include "desktop/views/widgets.h"

namespace tollwick {

namespace {

// Numbers the tray icons of this process.
std::atomic<std::uint32_t> icon_counter{0};

// Creates the first-launch marker; true when it did not exist before.
bool create_launched_marker(const std::string& data_dir) {
    const std::string path = data_dir + "/launched";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string account_file_name(const std::string& backend_name) {
    return backend_name == "prod" ? "clerk.json" : "clerk-" + backend_name + ".json";
}

// Panel colours.
constexpr ImU32 menu_fill = IM_COL32(0xFA, 0xF9, 0xFF, 0xFF);
constexpr ImU32 menu_stroke = IM_COL32(0, 0, 0, 26);
constexpr ImU32 accent_fill = IM_COL32(0x55, 0x22, 0xFA, 0xFF);
constexpr ImU32 page_fill = IM_COL32(0xF4, 0xF1, 0xFF, 0xFF);

constexpr float fade_height = 36;

// What a screen is drawn on: its content's margin, and the panel's corner radius and fill.
struct Panel {
    float margin = 0;
    float radius = 0;
    ImU32 fill = 0;
};

// The screen's content in a vertical scroll area over the whole panel, its margin in from
// the edges; returns the full height of the content, margins included. It scrolls, with
// the wheel and a scrollbar, only while the window is shorter than that: when its height
// is capped to the monitor. `hold`, when given, is where it is scrolled to this frame.
template <class Body>
float scroll_area(const char* id, const Panel& panel, std::optional<float> hold, Body&& body) {
    const float margin = panel.margin;
    // It scrolls while last frame's content was more than a point taller than the window:
    // the fitting leaves a point's difference as it is, and that shows no scrollbar.
    ImGuiStorage& last = *ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const bool scrolls = last.GetFloat(key) - ImGui::GetContentRegionAvail().y > 1;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
    // The scrollbar's track follows the panel's corners.
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, panel.radius);
    if (hold) ImGui::SetNextWindowScroll(ImVec2(0, *hold));
    ImGui::BeginChild(id, ImVec2(0, 0), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding |
                          (scrolls ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse));
    if (!scrolls && ImGui::GetScrollY() != 0) ImGui::SetScrollY(0);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Scrolled content, and the fade, end half a margin in from the edges: clear of the
    // panel's rounded corners and outline.
    const ImVec2 top(pos.x + margin * 0.5f, pos.y + margin * 0.5f);
    const ImVec2 bottom(pos.x + size.x - margin * 0.5f, pos.y + size.y - margin * 0.5f);
    if (scrolls) ImGui::PushClipRect(ImVec2(pos.x, top.y), ImVec2(pos.x + size.x, bottom.y), true);
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const float content = ImGui::GetItemRectSize().y + 2 * margin;
    last.SetFloat(key, content);
    // A fade over the bottom hints that there is more below.
    if (content - (ImGui::GetScrollY() + size.y) > 1) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // Inside a margin it also stays off the scrollbar; without one (settings, week)
        // it covers the whole area.
        ImVec2 end = bottom;
        if (margin > 0 && scrolls) end.x = std::min(end.x, pos.x + size.x - ImGui::GetStyle().ScrollbarSize);
        draw->PushClipRect(top, end);
        const ImU32 fill = panel.fill;
        const ImU32 clear = fill & ~IM_COL32_A_MASK;
        draw->AddRectFilledMultiColor(ImVec2(top.x, end.y - fade_height), end, clear, clear, fill, fill);
        draw->PopClipRect();
    }
    if (scrolls) ImGui::PopClipRect();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    return content;
}

}  // namespace

App::App(AppStart start, AppHost host, Worker w)
    : device_id(std::move(start.device_id)),
      status(start.status),
      worker(std::move(w)),
      config(std::move(start.config)),
      config_path(std::move(start.config_path)),
      error(std::move(start.error)),
      rules(start.rules),
      ledger(std::move(start.ledger)),
      season_pass(start.season_pass),
      host_(std::move(host)) {}

std::unique_ptr<App> App::create(AppStart start, AppHost host) {
    platform::Platform& os = *host.platform;
    AppWindow& window = *host.window;

    // No taskbar entry: the program lives in the tray. Reopening shows the menu.
    window.set_off_taskbar_and_pagers(true);
    platform::install_reopen_handler();
    // No update framework exists on this platform, so the menu offers no update check.

    auto clicks = std::make_shared<TrayClicks>();
    std::optional<TrayItem> tray;
    {
        const std::string id = std::to_string(os.own_pid()) + "-" + std::to_string(icon_counter.fetch_add(1));
        auto icon = os.create_tray(
            "Tollwick",
            queue_tray_clicks(clicks, host.repaint),
            // A tray host came or went: the next frame follows it.
            [repaint = host.repaint] { repaint(); });
        if (icon) tray = TrayItem{id, std::move(*icon)};
    }
    if (!tray) clicks.reset();
    const bool docked = tray && tray->icon->docked();
    // Without a tray icon the minimised menu is reached through the taskbar.
    if (!docked) window.set_off_taskbar_and_pagers(false);

    const BackendConfig& backend = backend::config();
    AccountOptions account_options;
    account_options.user_agent = std::string(os.values().user_agent);
    Account account = Account::load(backend.backend.clerk_url, start.data_dir + "/" + account_file_name(backend.name),
                                    std::move(account_options));

    const bool has_user = account.session && account.user;
    host.analytics(analytics::Message::Identify{has_user ? account.user : std::nullopt});

    Worker w = host.spawn_worker(start.ledger, std::move(account), host.repaint);

    auto font_bytes = text::inter_black_font();
    std::optional<FontFace> font = FontFace::parse({font_bytes.begin(), font_bytes.end()});

    for (const auto* list : {&start.config.counts, &start.config.waits})
        for (const AppRef& app : *list) (void)start.ledger->set_label("app:" + app.bundle_id, app.name);
    (void)start.ledger->set_label("device:" + start.device_id, os.device_name());

    const std::string data_dir = start.data_dir;
    const std::uint8_t show = start.show;
    std::unique_ptr<App> app(new App(std::move(start), std::move(host), std::move(w)));
    app->tray_clicks = std::move(clicks);
    app->tray = std::move(tray);
    app->icon_docked = docked;
    app->ticket_font = std::move(font);

    app->update_ticket();

    const bool first_launch = create_launched_marker(data_dir);

    if (show != 0) {
        app->requested_screen = show;
        if (show == static_cast<std::uint8_t>(Screen::Lock) && !app->config.waits.empty())
            app->blocked_name = app->config.waits.front().name;
    } else if (first_launch || !app->has_icon()) {
        app->requested_screen = static_cast<std::uint8_t>(Screen::Menu);
    }
    // Before the first frame, so the first baking carries them.
    app->follow_names();
    return app;
}

void App::follow_names() {
    std::vector<std::string> names;
    if (blocked_name) {
        names.push_back(*blocked_name);
        // The lock screen shows it in capitals, which can be other characters.
        names.push_back(text::upper(*blocked_name));
    }
    if (open_session) names.push_back(open_session->session.source);
    for (const auto* list : {&config.counts, &config.waits})
        for (const AppRef& a : *list) names.push_back(a.name);
    if (week)
        for (const auto& source : week->sources)
            if (source.label) names.push_back(*source.label);
    if (running_apps)
        for (const AppRef& a : *running_apps) names.push_back(a.name);
    if (names == names_in_use) return;
    names_in_use = std::move(names);
    if (text::use_names(names_in_use)) host_.window->bake_fonts_again();
}

void App::follow_tray() {
    const bool docked = tray && tray->icon->docked();
    if (docked == icon_docked) return;
    icon_docked = docked;
    host_.window->set_off_taskbar_and_pagers(docked);
    if (docked) {
        // The menu moves under its ticket as the popover; a minimised one is put away,
        // whoever minimised it. The window manager says which it is: one that ignores a
        // minimise leaves the menu on screen.
        if (screen == Screen::Menu) show_screen(host_.window->minimised() ? Screen::Hidden : Screen::Menu);
    } else if (screen == Screen::Hidden || screen == Screen::Menu) {
        // The tray went: the menu becomes an ordinary window again, and a hidden one is
        // kept minimised, so the taskbar can bring it back.
        show_screen(screen);
    }
}

void App::set_error(const Result<void, std::string>& result) {
    if (!result) error = result.error();
}

void App::ui() {
    std::vector<Action> actions;
    if (screen != Screen::Hidden) fit_window(draw_screen(actions));
    // An animation or a blinking caret keeps the frames coming.
    if (auto soon = theme::take_redraw()) host_.window->repaint_after(*soon);
    for (Action& action : actions) dispatch(std::move(action));
    watch_presses();
}

float App::draw_screen(std::vector<Action>& actions) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##tollwick", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);

    float content = 0;
    Panel panel;
    const std::optional<float> hold = opening_frames > 0 ? std::optional<float>(scroll_home) : std::nullopt;
    switch (screen) {
        case Screen::Menu: {
            panel = {10, 12, menu_fill};
            const ImVec2 a(origin.x + 0.5f, origin.y + 0.5f), b(end.x - 0.5f, end.y - 0.5f);
            draw->AddRectFilled(a, b, menu_fill, panel.radius);
            draw->AddRect(a, b, menu_stroke, panel.radius, 0, 1);
            content = scroll_area("##menu", panel, hold, [&] { views::menu_screen(*this, actions); });
            break;
        }
        case Screen::Lock:
            panel = {40, 14, accent_fill};
            draw->AddRectFilled(origin, end, accent_fill, panel.radius);
            content = scroll_area("##lock", panel, hold, [&] { views::lock_screen(*this, actions); });
            break;
        case Screen::Settings:
            panel = {0, 0, page_fill};
            draw->AddRectFilled(origin, end, page_fill);
            content = scroll_area("##settings", panel, hold, [&] { views::settings_scroll_body(*this, actions); });
            break;
        case Screen::Week:
            panel = {0, 0, page_fill};
            draw->AddRectFilled(origin, end, page_fill);
            content = scroll_area("##week", panel, hold, [&] { views::week_scroll_body(*this); });
            break;
        case Screen::SignIn:
            panel = {28, 0, accent_fill};
            draw->AddRectFilled(origin, end, accent_fill);
            content = scroll_area("##sign-in", panel, hold, [&] { views::sign_in_screen(*this, actions); });
            break;
        case Screen::Hidden: break;
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    if (opening_frames > 0) --opening_frames;
    // Where no compositor shows the panel's transparent corners, the window takes its shape.
    host_.window->set_corner_radius(panel.radius);
    return content;
}

void App::send_event(const analytics::Event& event) {
    host_.analytics(analytics::Message::Capture{event.properties(), std::string(event.name())});
}

void App::send_daily(const analytics::Event& event, std::int64_t day) {
    host_.analytics(analytics::Message::CaptureDaily{day, event.properties(), std::string(event.name())});
}

void App::sync_now() { worker.send(Command{Command::SyncNow{}}); }

void App::refresh_now() {
    const std::int64_t now = host_.clock->now();
    refresh(now, local_day_start(local_time(now)));
}

std::string session_id(std::string_view source, std::string_view device, std::int64_t started_at) {
    std::string id;
    id.append(source).append("@").append(device).append("@").append(std::to_string(started_at));
    return id;
}

}  // namespace tollwick
