// Reopen: asking the running copy to show its menu. SIGUSR1 sets a flag, and so does a
// connection to the data folder's reopen socket, which a second copy started on the same
// folder makes before it steps aside. The main loop takes both between frames.
#pragma once

#include <optional>
#include <string>

namespace tollwick::platform {

// The signal's handler only stores into the flag.
bool install_reopen_handler();
void request_reopen();
bool take_reopen();

// The socket `tollwick.sock` in the data folder, listened on by the copy that holds the
// folder's lock. Only that folder's socket is ever reached, so no other process can be
// asked anything. A folder too deep for a socket address is reached through its open
// descriptor under /proc/self/fd.
class ReopenSocket {
public:
    // Listens, replacing a socket that a copy which is gone left behind. None when the
    // socket cannot be made; the signal still reopens then.
    static std::optional<ReopenSocket> listen(const std::string& data_dir);
    ReopenSocket(ReopenSocket&& other) noexcept;
    ReopenSocket& operator=(ReopenSocket&&) = delete;
    // Closes and removes the socket.
    ~ReopenSocket();

    // Takes every waiting connection without blocking; true when there was one.
    bool take();

private:
    ReopenSocket(int dir_fd, int fd) : dir_fd_(dir_fd), fd_(fd) {}
    int dir_fd_;
    int fd_;
};

// Asks the copy listening on the data folder's socket to reopen, without waiting for it.
// False when none listens there: no socket, one left behind by a copy that is gone, or
// one too busy to take another request.
bool ask_to_reopen(const std::string& data_dir);

}  // namespace tollwick::platform
