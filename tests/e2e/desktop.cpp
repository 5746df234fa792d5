/*
 * Drives end-to-end checks of a desktop program under X11. It starts and reaps child processes
 * with posix_spawn, runs command-line tools (xdotool, xprop, xwininfo, ImageMagick's import and
 * compare) and reads what they print, and talks to the X server directly for selections, pings,
 * focus and reparenting. A Process holds its child's id under a mutex that both signalling and
 * reaping take; on request, a holder thread pauses and resumes the child at random moments. Window
 * lookups search with xdotool and then confirm the class through WM_CLASS. FocusGaps and DockWatch
 * each run a thread on their own display connection, stopped and joined by their destructors.
 */
#include "e2e/desktop.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Handed to posix_spawnp so that children get this process's environment.
extern char** environ;

namespace tollwick::e2e {

// ready is always called at least once, even with a zero deadline, and then every 50 ms until it
// holds or the deadline has passed.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds deadline) {
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

namespace {

// Starts argv with standard output to `out_fd` (or inherited when -1) and errors to `err_fd`.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
    // The pointers point into argv's strings, so argv must outlive the spawn; the trailing null
    // ends the list, as exec requires.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 happens only in the child; with -1 the child keeps the parent's stream.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number on failure, leaving pid unreliable,
    // so -1 is forced.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Retries when a signal interrupts the wait. Returns the exit code, or 128 plus the signal number
// as shells do (SIGKILL, 9, gives 137), or -1 when waitpid fails.
int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Blocks until every writer of the pipe has closed it (read returns 0) or read fails; keeps
// whatever arrived before that.
std::string read_fd(int fd) {
    std::string out;
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    while ((n = read(fd, buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// Captures standard output only; errors go to this process's stream. Any failure or nonzero exit
// gives an empty string. Trailing newlines and spaces are trimmed, so "12345\n" becomes "12345".
std::string output_of(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // Not inherited by a process another thread starts meanwhile, which would hold the
    // pipe open and the read waiting after this command ended.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, pipe_fds[1], -1);
    // Without closing our write end, read_fd would never see end of file.
    close(pipe_fds[1]);
    std::string out = pid > 0 ? read_fd(pipe_fds[0]) : std::string();
    close(pipe_fds[0]);
    // The child is reaped after its output is drained, so a child filling the pipe cannot block
    // forever.
    if (pid <= 0 || wait_status(pid) != 0) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Both streams append to the log; if the log cannot be opened, fd is -1 and the child keeps this
// process's streams.
Process::Process(const std::vector<std::string>& argv, const std::string& log) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = spawn(argv, fd, fd);
    if (fd >= 0) close(fd);
}

// The holder is joined first: leaving its pause it still sends SIGCONT, so stop does not wait on a
// child left stopped.
Process::~Process() {
    holding_ = false;
    if (holder_.joinable()) holder_.join();
    stop();
}

void Process::hold_now_and_then() {
    const char* asked = std::getenv("TOLLWICK_E2E_HOLD");
    // Holds only when the variable is set to something other than empty or "0", the child started,
    // and no holder is running yet.
    if (!asked || std::string(asked).empty() || std::string(asked) == "0" || pid_ <= 0 || holder_.joinable()) return;
    holding_ = true;
    // Seeded from the process id, so different children are held on different schedules.
    holder_ = std::thread([this, seed = static_cast<unsigned>(pid_)] {
        // Naps short enough that the process is let go as soon as it is to end.
        auto run_for = [this](std::chrono::milliseconds span) {
            // A 2000 ms span takes up to 40 naps; a span not a multiple of 50 is rounded up, 2030
            // giving 41.
            for (auto left = span; holding_ && left > 0ms; left -= 50ms) std::this_thread::sleep_for(50ms);
        };
        // Held at varying moments, so that a hold meets each step of a scenario some time.
        std::minstd_rand random(seed);
        // Each cycle lets the child run 2 to 4 seconds, then keeps it stopped for 1.5 seconds.
        std::uniform_int_distribution<int> between(2000, 4000);
        while (holding_) {
            run_for(std::chrono::milliseconds(between(random)));
            // Checked again so no SIGSTOP goes out after the destructor has cleared holding_.
            if (!holding_) break;
            send(SIGSTOP);
            run_for(1500ms);
            send(SIGCONT);
        }
    });
}

void Process::send(int signal) {
    // Under the lock that reaping takes, so that a reaped process id, free for reuse, is
    // never signalled.
    std::lock_guard lock(mu_);
    // Reaping sets pid_ to -1, so after it no signal is sent.
    if (pid_ > 0) kill(pid_, signal);
}

std::unique_ptr<Process> start_program(const std::vector<std::string>& argv, const std::string& log) {
    auto program = std::make_unique<Process>(argv, log);
    program->hold_now_and_then();
    return program;
}

// A non-blocking reap: waitpid gives 0 while the child runs and -1 on error, both counting as not
// ended. On success the status is stored and pid_ cleared.
bool Process::ended() {
    if (pid_ <= 0) return true;
    std::lock_guard lock(mu_);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
}

void Process::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Up to 10 seconds for a clean exit, then SIGKILL and a blocking reap.
    if (!wait_until([this] { return ended(); }, 10s)) {
        std::lock_guard lock(mu_);
        kill(pid_, SIGKILL);
        status_ = wait_status(pid_);
        pid_ = -1;
    }
}

Finished run_to_end(const std::vector<std::string>& argv, const std::string& log) {
    int pipe_fds[2];
    // Close-on-exec, as in output_of.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    // Both streams share one pipe, so the output keeps the order the child wrote it in.
    const pid_t pid = spawn(argv, pipe_fds[1], pipe_fds[1]);
    close(pipe_fds[1]);
    Finished done;
    done.output = pid > 0 ? read_fd(pipe_fds[0]) : std::string();
    close(pipe_fds[0]);
    // code is set only when the spawn succeeded.
    if (pid > 0) done.code = wait_status(pid);
    // The temporary stream appends the whole output once the child has ended and closes at the end
    // of the statement.
    std::ofstream(log, std::ios::app) << done.output;
    return done;
}

namespace {

bool has_class(const std::string& window, const std::string& cls) {
    // xprop prints the instance and then the class, for example "tollwick", "Tollwick"; output_of
    // has trimmed the newline, so ends_with tests the class exactly, never the instance.
    return output_of({"xprop", "-id", window, "WM_CLASS"}).ends_with("\"" + cls + "\"");
}

}  // namespace

std::string window_of(const std::string& cls) {
    // The search may match more than the exact class, so each id is confirmed; the first confirmed
    // id wins, empty when none is.
    std::istringstream ids(output_of({"xdotool", "search", "--class", cls}));
    std::string id;
    while (ids >> id) {
        if (has_class(id, cls)) return id;
    }
    return {};
}

bool mapped(const std::string& window) {
    // IsViewable needs the window and all its ancestors mapped.
    return output_of({"xwininfo", "-id", window}).find("Map State: IsViewable") != std::string::npos;
}

bool iconic(const std::string& window) {
    return output_of({"xprop", "-id", window, "WM_STATE"}).find("window state: Iconic") != std::string::npos;
}

std::string selection_owner(const std::string& selection) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    // Decimal window id of the owner; None (0) or no display gives an empty string.
    const ::Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
    XCloseDisplay(display);
    return owner ? std::to_string(owner) : std::string();
}

std::string active_window() { return output_of({"xdotool", "getactivewindow"}); }

bool activate(const std::string& window) {
    // A window manager may refuse a request to raise a window while another holds the
    // focus; a click on the window, as a person would give, is never refused.
    output_of({"xdotool", "windowactivate", window});
    // Polls for up to 20 seconds, clicking 40,40 inside the window each time it is not yet active.
    return wait_until(
        [&] {
            if (active_window() == window) return true;
            output_of({"xdotool", "mousemove", "--window", window, "40", "40", "click", "1"});
            return false;
        },
        20s);
}

// 50 ms between keystrokes.
void type(const std::string& text) { output_of({"xdotool", "type", "--delay", "50", text}); }

void screenshot(const std::string& path) { output_of({"import", "-window", "root", path}); }

std::pair<int, int> size_of(const std::string& window) {
    std::istringstream info(output_of({"xwininfo", "-id", window}));
    std::string line;
    int w = 0, h = 0;
    while (std::getline(info, line)) {
        // Values are read from xwininfo's "Width: " and "Height: " lines; a missing line leaves 0.
        if (auto at = line.find("Width: "); at != std::string::npos) w = std::stoi(line.substr(at + 7));
        if (auto at = line.find("Height: "); at != std::string::npos) h = std::stoi(line.substr(at + 8));
    }
    return {w, h};
}

std::string window_of(const std::string& cls, pid_t pid) {
    // Finds windows by the process id they publish, then confirms the class as above.
    std::istringstream ids(output_of({"xdotool", "search", "--pid", std::to_string(pid)}));
    std::string id;
    while (ids >> id) {
        if (has_class(id, cls)) return id;
    }
    return {};
}

std::vector<std::string> mapped_windows_of(const std::string& cls) {
    std::istringstream ids(output_of({"xdotool", "search", "--class", cls}));
    std::vector<std::string> out;
    std::string id;
    while (ids >> id) {
        // Keeps every confirmed, viewable window, in the order the search gave.
        if (has_class(id, cls) && mapped(id)) out.push_back(id);
    }
    return out;
}

std::string title_of(const std::string& window) { return output_of({"xdotool", "getwindowname", window}); }

void click(const std::string& window, int x, int y) {
    // Coordinates are relative to the window's top-left corner.
    output_of({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    // The screens see the pointer on their next frame; a press before that would miss the button.
    std::this_thread::sleep_for(200ms);
    output_of({"xdotool", "click", "1"});
}

void key(const std::string& name) { output_of({"xdotool", "key", name}); }

void window_shot(const std::string& window, const std::string& path) {
    output_of({"import", "-window", window, path});
}

bool same_pixels(const std::string& a, const std::string& b) {
    // compare exits 0 only when no pixel differs; a difference or an error counts as unlike. Its
    // report is discarded.
    return run_to_end({"compare", "-metric", "AE", a, b, "null:"}, "/dev/null").code == 0;
}

bool settled_picture(const std::function<void(const std::string&)>& shoot, const std::string& path,
                     const std::string& unlike, std::chrono::milliseconds deadline) {
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    const std::filesystem::path at(path);
    // The same extension, which names the format the picture is written in.
    const std::string next = (at.parent_path() / (at.stem().string() + ".next" + at.extension().string())).string();
    std::error_code ec;
    // A leftover from an earlier call could otherwise be compared when shoot writes nothing.
    std::filesystem::remove(next, ec);
    shoot(path);
    while (true) {
        std::this_thread::sleep_for(held);
        shoot(next);
        const bool settled = same_pixels(path, next);
        // Renamed even when unsettled, so the next round compares against the newest shot.
        std::filesystem::rename(next, path, ec);
        // True once two shots in a row match and, when unlike is given, differ from it; the
        // deadline is checked only after a comparison.
        if (settled && (unlike.empty() || !same_pixels(path, unlike))) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
    }
}

bool settled_shot(const std::string& window, const std::string& path, const std::string& unlike) {
    return settled_picture([&](const std::string& file) { window_shot(window, file); }, path, unlike);
}

FocusGaps::FocusGaps(const std::string& window, std::chrono::milliseconds gap, std::chrono::milliseconds shown) {
    // The window must be decimal, as xdotool prints it.
    const unsigned long named = std::stoul(window);
    thread_ = std::thread([this, named, gap, shown] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        // Writes the root's property directly rather than asking the window manager; XSync makes
        // each change reach the server before the sleep.
        auto set = [&](unsigned long value) {
            XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
            XSync(d, False);
        };
        // stop_ is read once per cycle, so the destructor may wait up to gap plus shown.
        while (!stop_) {
            set(0);
            ++gaps_;
            std::this_thread::sleep_for(gap);
            set(named);
            std::this_thread::sleep_for(shown);
        }
        XCloseDisplay(d);
    });
}

FocusGaps::~FocusGaps() {
    stop_ = true;
    thread_.join();
}

}  // namespace tollwick::e2e

namespace tollwick::e2e {

bool answers(const std::string& window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const ::Window root = DefaultRootWindow(d);
    // Base 0 accepts both decimal and "0x" hexadecimal ids.
    const ::Window target = std::stoul(window, nullptr, 0);
    // The answer goes to the root, for the window manager.
    XSelectInput(d, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // Shared by all calls, so each ping has its own id and a late reply to an earlier one is not
    // taken.
    static std::atomic<long> asked{1};
    const long id = asked++;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = id;
    e.xclient.data.l[2] = static_cast<long>(target);
    // No event mask, so the message goes to the client that created the window.
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
    const bool answered = wait_until([&] {
        while (XPending(d)) {
            XEvent r;
            XNextEvent(d, &r);
            // A reply is the same ping, with our id, sent back to the root.
            if (r.type == ClientMessage && r.xclient.message_type == protocols &&
                static_cast<Atom>(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == id)
                return true;
        }
        return false;
    });
    XCloseDisplay(d);
    return answered;
}

// Counts windows of class cls that leave the root for another parent. The display connection is
// owned by the thread and closed when it ends; if it cannot be opened, no thread runs and nothing
// is counted.
DockWatch::DockWatch(std::string cls) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    const ::Window root = DefaultRootWindow(d);
    // A window leaving the root for another is told to the root as its old parent. Watched
    // from here on, before the constructor returns.
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    thread_ = std::thread([this, d, root, cls = std::move(cls)] {
        while (!stop_) {
            // Polled rather than blocking in XNextEvent, so stop_ is seen within about 5 ms.
            if (!XPending(d)) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != ReparentNotify || e.xreparent.parent == root) continue;
            XClassHint hint{};
            // The window may be gone already.
            XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
            // XSync makes any error for a vanished window arrive while errors are still ignored,
            // before the previous handler returns.
            const bool named = XGetClassHint(d, e.xreparent.window, &hint);
            XSync(d, False);
            XSetErrorHandler(previous);
            if (!named) continue;
            // Matches the class, not the instance name.
            if (hint.res_class && cls == hint.res_class) ++docked_;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        XCloseDisplay(d);
    });
}

DockWatch::~DockWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace tollwick::e2e
