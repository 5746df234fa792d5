// A prepared App (on the fake platform, window, clock and worker queue) with frames of
// one screen drawn into the App's own ImGui context, the actions it appends kept.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "desktop/app/app.h"
#include "desktop/app/app_rig.h"
#include "gui.h"

namespace tollwick::testing {

// A worker command in words.
inline std::string describe(const Command& c) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Command::SignIn>) return "sign in " + v.email;
            if constexpr (std::is_same_v<T, Command::SignUp>) return "sign up " + v.email + " " + v.password;
            if constexpr (std::is_same_v<T, Command::VerifyCode>) return "verify " + v.code;
            if constexpr (std::is_same_v<T, Command::ResendCode>) return "resend code";
            if constexpr (std::is_same_v<T, Command::SignOut>) return "sign out";
            if constexpr (std::is_same_v<T, Command::SyncNow>) return "sync now";
            if constexpr (std::is_same_v<T, Command::Classify>) return "classify " + v.key;
        },
        c.kind);
}

inline std::string describe(const Rules& r) {
    if (const auto* g = r.mode.daily_goal()) return "goal " + std::to_string(g->minutes);
    const auto* b = r.mode.bank();
    return "bank " + std::to_string(b->scroll_secs_per_read_minute) + (b->rollover ? " rollover" : "");
}

// An action in words, for comparing.
inline std::string describe(const Action& a) {
    auto list = [](bool waits) { return waits ? std::string("waits") : std::string("counts"); };
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Action::ShowScreen>) return "show " + std::to_string(int(v.screen));
            if constexpr (std::is_same_v<T, Action::SetRules>) return "rules " + describe(v.rules);
            if constexpr (std::is_same_v<T, Action::AddApp>)
                return "add " + v.app.bundle_id + " " + v.app.name + " to " + list(v.waits);
            if constexpr (std::is_same_v<T, Action::ChooseApp>) return "choose for " + list(v.waits);
            if constexpr (std::is_same_v<T, Action::RemoveApp>) return "remove " + v.bundle_id + " from " + list(v.waits);
            if constexpr (std::is_same_v<T, Action::OpenApp>) return "open " + v.bundle_id;
            if constexpr (std::is_same_v<T, Action::Judge>)
                return "judge " + v.bundle_id + " " + std::string(verdict_text(v.verdict));
            if constexpr (std::is_same_v<T, Action::Worker>) return describe(v.command);
            if constexpr (std::is_same_v<T, Action::EmergencyPass>) return "emergency pass";
            if constexpr (std::is_same_v<T, Action::CheckForUpdates>) return "check for updates";
            if constexpr (std::is_same_v<T, Action::Quit>) return "quit";
        },
        a.value);
}

// A caps label as painted: every character followed by a hair space (ASCII texts only).
inline std::string caps(std::string_view text) {
    std::string out;
    for (char c : text) out += std::string(1, c) + "\u200A";
    return out;
}

class ScreenRig {
public:
    using Draw = void (*)(App&, std::vector<Action>&);

    ScreenRig(Draw draw, ImVec2 size, float padding, AppRig::Setup setup = {})
        : rig(std::move(setup)), gui(ImGui::GetCurrentContext(), size), draw_(draw) {
        gui.padding = padding;
    }

    App& app() { return *rig.app; }

    void set_shared(const std::function<void(WorkerShared&)>& change) { rig.worker_shared->update(change); }

    // One frame; the actions it appended.
    std::vector<std::string> frame() {
        std::vector<Action> actions;
        gui.frame([&] { draw_(app(), actions); });
        std::vector<std::string> out;
        for (const Action& a : actions) out.push_back(describe(a));
        return out;
    }

    // Clicks the painted text; the actions of all three frames.
    std::vector<std::string> click(const std::string& text) {
        frame();
        const PaintedText* t = gui.find(text);
        if (!t) return {"no such text: " + text};
        return click_at(centre(*t));
    }

    // Hovers, presses and releases at a point; the actions of the three frames.
    std::vector<std::string> click_at(ImVec2 at) {
        std::vector<std::string> out;
        gui.move_pointer(at);
        gui.set_button(false);
        for (bool down : {false, true, false}) {
            gui.set_button(down);
            for (std::string& s : frame()) out.push_back(std::move(s));
        }
        gui.move_pointer(ImVec2(-1, -1));
        return out;
    }

    // Every painted text lies inside the window's content area.
    bool all_inside() const {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        for (const PaintedText& t : gui.texts())
            if (t.min.x < gui.padding - 0.5f || t.max.x > size.x - gui.padding + 0.5f) {
                ADD_FAILURE() << "outside: " << t.text << " " << t.min.x << ".." << t.max.x;
                return false;
            }
        return true;
    }

    AppRig rig;
    Gui gui;

private:
    Draw draw_;
};

}  // namespace tollwick::testing
