#include "desktop/platform/reopen.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tollwick::platform {
namespace {

std::atomic<bool> reopen_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

void on_reopen_signal(int) { reopen_flag.store(true, std::memory_order_release); }

constexpr const char* socket_name = "tollwick.sock";

int open_folder(const std::string& data_dir) { return ::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The socket's address: its path, or, when that is longer than an address holds, the
// same file through the folder's descriptor.
std::optional<sockaddr_un> address_of(const std::string& data_dir, int dir_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = data_dir + "/" + socket_name;
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + socket_name;
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

}  // namespace

bool install_reopen_handler() {
    struct sigaction action {};
    action.sa_handler = on_reopen_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

void request_reopen() { reopen_flag.store(true, std::memory_order_release); }

bool take_reopen() { return reopen_flag.exchange(false, std::memory_order_acquire); }

std::optional<ReopenSocket> ReopenSocket::listen(const std::string& data_dir) {
    const int dir_fd = open_folder(data_dir);
    if (dir_fd < 0) return std::nullopt;
    const auto address = address_of(data_dir, dir_fd);
    const int fd = address ? unix_socket() : -1;
    if (fd < 0) {
        ::close(dir_fd);
        return std::nullopt;
    }
    // Only the holder of the folder's lock gets here, so a socket already there is a
    // leftover of a copy that is gone.
    ::unlinkat(dir_fd, socket_name, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        ::close(dir_fd);
        return std::nullopt;
    }
    return ReopenSocket(dir_fd, fd);
}

ReopenSocket::ReopenSocket(ReopenSocket&& other) noexcept : dir_fd_(other.dir_fd_), fd_(other.fd_) {
    other.dir_fd_ = -1;
    other.fd_ = -1;
}

ReopenSocket::~ReopenSocket() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlinkat(dir_fd_, socket_name, 0);
    ::close(dir_fd_);
}

bool ReopenSocket::take() {
    bool asked = false;
    // The connection itself is the request: nothing is read from it.
    for (int peer; (peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ::close(peer);
        asked = true;
    }
    return asked;
}

bool ask_to_reopen(const std::string& data_dir) {
    const int dir_fd = open_folder(data_dir);
    if (dir_fd < 0) return false;
    bool asked = false;
    if (const auto address = address_of(data_dir, dir_fd)) {
        // Not blocking: a copy that stopped taking requests is not waited for.
        if (const int fd = unix_socket(); fd >= 0) {
            asked = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
            ::close(fd);
        }
    }
    ::close(dir_fd);
    return asked;
}

}  // namespace tollwick::platform
