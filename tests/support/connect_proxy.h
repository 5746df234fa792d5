// A loopback HTTP proxy for HTTPS clients: it answers CONNECT and then tunnels to the
// named loopback port, refuses with 403, accepts and closes at once, accepts and then
// carries nothing, or breaks off inside its answer. It records the request line of
// every CONNECT. Only 127.0.0.1 is ever tunnelled to.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tollwick::testing {

// Each accepted connection gets its own thread running serve, which reads the request head,
// records its first line and then acts by mode. Every socket it opens goes into open_, so the
// destructor can shut it down and unblock that thread before joining it.
class ConnectProxy {
public:
    // Tunnel relays bytes. Refuse answers 403. Close sends the whole 200 answer and then shuts
    // down. Stall sends it, then reads and drops input until either end stops. CutOff sends only
    // the first 20 bytes of the 200 answer.
    enum class Mode { Tunnel, Refuse, Close, Stall, CutOff };

    // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back into a. On
    // failure the test is marked failed, port_ stays 0 and no acceptor thread starts.
    explicit ConnectProxy(Mode mode) : mode_(mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "the proxy cannot listen";
            return;
        }
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // Order matters here. Shutting the listener wakes accept4, so the acceptor can be joined, and
    // only then is tunnels_ stable. Shutting every open socket unblocks recv and poll in the serve
    // threads before they are joined. Descriptors are closed only once no thread can still use
    // them.
    ~ConnectProxy() {
        stopping_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : tunnels_) t.join();
        for (int fd : open_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Returns a copy, so callers can read it while serve threads keep appending.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // send may write only part of the data, so the loop sends the rest. MSG_NOSIGNAL turns a write
    // to a closed peer into an error return instead of SIGPIPE.
    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // accept4 fails once the destructor shuts the listener, which ends the loop.
    void accept_loop() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            tunnels_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Bytes that arrive after the blank line are kept in rest and sent to the server first, so a
    // client that sends its first bytes without waiting loses nothing.
    void serve(int client) {
        std::string head;
        char buf[16384];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(line);
        }
        // "CONNECT 127.0.0.1:PORT HTTP/1.1"
        const std::string prefix = "CONNECT 127.0.0.1:";
        int port = 0;
        if (line.rfind(prefix, 0) == 0) port = std::atoi(line.c_str() + prefix.size());
        if (mode_ == Mode::Refuse || port <= 0) {
            send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nRetry-After: 5\r\n\r\n");
            return;
        }
        // The proxy's own headers, which must never pass for the server's.
        const std::string_view established =
            "HTTP/1.1 200 Connection established\r\nProxy-Agent: loopback\r\nRetry-After: 5\r\n"
            "Authorization: proxy\r\n\r\n";
        if (mode_ == Mode::CutOff) {
            // Twenty bytes end inside the status line, at "HTTP/1.1 200 Connect".
            send_all(client, established.substr(0, 20));
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        if (mode_ == Mode::Close || mode_ == Mode::Stall) {
            send_all(client, established);
            // Stalling: whatever comes is swallowed until the client or the proxy gives up.
            while (mode_ == Mode::Stall && ::recv(client, buf, sizeof buf, 0) > 0) {
            }
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        // If the target port cannot be reached, the client gets 502 instead of the established
        // answer.
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (server >= 0) ::close(server);
            send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        {
            std::lock_guard lock(mutex_);
            open_.push_back(server);
        }
        // The client hears 200 before any server bytes are relayed, and pump runs only if both
        // sends succeed.
        if (send_all(client, established) && send_all(server, rest)) pump(client, server);
        ::shutdown(server, SHUT_RDWR);
        ::shutdown(client, SHUT_RDWR);
    }

    // Copies bytes both ways until either side is done.
    void pump(int a, int b) {
        char buf[16384];
        for (;;) {
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            // The 200 ms timeout lets the loop notice stopping_ even when neither side sends.
            if (::poll(fds, 2, 200) < 0) return;
            if (stopping_) return;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and ends
                // the pump.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                // fds[1 - i] is the other socket, so bytes from a go to b and bytes from b go to
                // a.
                if (!send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
            }
        }
    }

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the acceptor and serve threads read it while the destructor sets it.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards tunnels_, open_ and requests_, which serve threads and accept_loop change at the same
    // time. It is mutable so that requests() const can lock it.
    mutable std::mutex mutex_;
    std::vector<std::thread> tunnels_;
    std::vector<int> open_;  // closed when the proxy goes, so no tunnel outlives it
    std::vector<std::string> requests_;
};

}  // namespace tollwick::testing
