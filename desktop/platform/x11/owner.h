// Which local process owns a window, from what the X server and the window say.
// `_NET_WM_PID` is the app's own claim: inside a pid namespace (a sandbox) it is the
// id in there, from another host a process of that host, and any client may write
// any number. The server's answer is the process at the other end of the client's
// socket, as the kernel sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tollwick::platform::x11 {

struct OwnerClues {
    // The process the X server names for the window's client, in this process's pid
    // namespace; none when it names none (a client not on a local socket, a server
    // without the X-Resource extension or in another pid namespace).
    std::optional<std::int64_t> server_pid;
    // The X server's own process: windows it owns itself belong to no app.
    std::optional<std::int64_t> server_self;
    std::optional<std::int64_t> claimed_pid;  // _NET_WM_PID
    std::optional<std::string> machine;       // WM_CLIENT_MACHINE
};

// Whether a window's machine name is this host: the same name, or the same short
// name where one of the two is only that.
bool same_host(std::string_view machine, std::string_view host);

// The local process to ask to quit for the window, 0 for none: a window of another
// machine has none here; the server's answer wins over the claim, which counts only
// when the server names none and the window says it is of this machine; and the
// process must be one `may_signal` allows (running, the person's own), never pid 1.
std::int32_t owner_pid(const OwnerClues& clues, std::string_view host,
                       const std::function<bool(std::int32_t)>& may_signal);

}  // namespace tollwick::platform::x11
