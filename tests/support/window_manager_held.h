// The window manager of an X test server stopped, as a busy machine holds it, for as
// long as this lives. with-x-server names its process in X_WM_PID.
#pragma once

#include <csignal>
#include <cstdlib>

#include <sys/types.h>

namespace tollwick::testing {

class WindowManagerHeld {
public:
    WindowManagerHeld() {
        if (const char* pid = std::getenv("X_WM_PID")) pid_ = std::atoi(pid);
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    WindowManagerHeld(const WindowManagerHeld&) = delete;
    WindowManagerHeld& operator=(const WindowManagerHeld&) = delete;
    ~WindowManagerHeld() {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }
    // Whether there was a window manager to hold.
    bool held() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

}  // namespace tollwick::testing
