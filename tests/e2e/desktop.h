// Driving the X desktop the scenarios run on: processes, windows, input, screenshots.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tollwick::e2e {

using namespace std::chrono_literals;

// How long a loaded machine may hold the program at a time (Process::hold_now_and_then
// holds it for 1.5 s): bounds on the program's answers allow for it, and a tick may come
// that late.
constexpr std::chrono::milliseconds held = 2s;

// Polls until `ready` holds or the deadline passes; slow machines get a generous one.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds deadline = 60s);

// A command's standard output (its errors go to the test's log), or "" when it fails.
std::string output_of(const std::vector<std::string>& argv);

// A started process with its output in a log file; stopped when it goes.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& log);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // Whether it has ended (its status is then kept).
    bool ended();
    int status() const { return status_; }
    void stop();

    // When TOLLWICK_E2E_HOLD is set, holds the process now and then for the rest of its
    // life, as a loaded machine does: stopped for 1.5 s every few seconds.
    void hold_now_and_then();

private:
    void send(int signal);

    std::mutex mu_;  // guards pid_ against the holder's signals
    pid_t pid_ = -1;
    int status_ = -1;
    std::atomic<bool> holding_{false};
    std::thread holder_;
};

// The program under test: a Process held now and then when TOLLWICK_E2E_HOLD is set.
std::unique_ptr<Process> start_program(const std::vector<std::string>& argv, const std::string& log);

// A command run to its end: its exit code and its output (both streams).
struct Finished {
    int code = -1;
    std::string output;
};
Finished run_to_end(const std::vector<std::string>& argv, const std::string& log);

// The window whose WM_CLASS class is exactly `cls`, or "" when there is none.
std::string window_of(const std::string& cls);
bool mapped(const std::string& window);
// Whether the window manager keeps the window iconified (minimised).
bool iconic(const std::string& window);
std::string active_window();
// Raises a window and gives it the focus; false when it never became the active one.
bool activate(const std::string& window);
void type(const std::string& text);
void screenshot(const std::string& path);
// The window's width and height as the server has them.
std::pair<int, int> size_of(const std::string& window);

// The window of that WM_CLASS class that the process `pid` made, or "" when there is none.
std::string window_of(const std::string& cls, pid_t pid);
// Every mapped window whose WM_CLASS class is exactly `cls`.
std::vector<std::string> mapped_windows_of(const std::string& cls);
// The window that owns an X selection ("_NET_SYSTEM_TRAY_S0"), or "" when none does.
std::string selection_owner(const std::string& selection);
// The window's title.
std::string title_of(const std::string& window);
// A click of the first button at a point inside the window, the pointer resting there first.
void click(const std::string& window, int x, int y);
// Presses and releases one key, by its X name ("Return").
void key(const std::string& name);
// The window's own pixels, without what lies above it.
void window_shot(const std::string& window, const std::string& path);
// Whether two images hold the same pixels.
bool same_pixels(const std::string& a, const std::string& b);

// Takes pictures with `shoot` (which writes the file it is given) until two in a row,
// `held` apart, agree and differ from the picture in `unlike` when one is named, and
// leaves that picture in `path`. A frame caught mid-change (a window grown to its new
// size before its new content is drawn) or a program held between two frames shows for
// less than that, so it is never taken for the new picture. False when no picture
// settled before the deadline.
bool settled_picture(const std::function<void(const std::string&)>& shoot, const std::string& path,
                     const std::string& unlike = "", std::chrono::milliseconds deadline = 60s);
// The window's own pixels (window_shot) once they have settled.
bool settled_shot(const std::string& window, const std::string& path, const std::string& unlike = "");

// Whether the program that made the window answers a ping (_NET_WM_PING) sent to it now:
// it has read every event the server sent it before, and runs.
bool answers(const std::string& window);

// Counts the times a window of the class is docked: reparented from the root into
// another window, as a tray takes its icon, from when it is made on.
class DockWatch {
public:
    explicit DockWatch(std::string cls);
    DockWatch(const DockWatch&) = delete;
    DockWatch& operator=(const DockWatch&) = delete;
    ~DockWatch();
    int docked() const { return docked_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> docked_{0};
    std::thread thread_;
};

// While it lives, the root names no active window for `gap` out of every `gap + shown`,
// and `window` the rest of the time, as a window manager does for a moment at each change
// of focus; the window keeps the focus itself. Names the window again when it goes.
class FocusGaps {
public:
    FocusGaps(const std::string& window, std::chrono::milliseconds gap, std::chrono::milliseconds shown);
    FocusGaps(const FocusGaps&) = delete;
    FocusGaps& operator=(const FocusGaps&) = delete;
    ~FocusGaps();
    // How many gaps there were.
    int gaps() const { return gaps_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> gaps_{0};
    std::thread thread_;
};

}  // namespace tollwick::e2e
