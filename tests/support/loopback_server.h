// An in-process HTTP server on 127.0.0.1 for client tests. Add handlers through
// `server()`, then `start()`. Stopping waits for running handlers, so keep them short.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace tollwick::testing {

class LoopbackServer {
public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { stop(); }

    httplib::Server& server() { return server_; }

    // On a free port, or on a fixed one (for a program built with loopback addresses).
    void start(int port = 0) {
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else if (server_.bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        ASSERT_GT(port_, 0) << "no loopback port " << port;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!server_.is_running() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(server_.is_running());
    }

    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A loopback port that nothing listens on (a server's, after it stopped).
inline int closed_port() {
    LoopbackServer s;
    s.start();
    int port = s.port();
    s.stop();
    return port;
}

}  // namespace tollwick::testing
