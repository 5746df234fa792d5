// A loopback stand-in for the classifier's gateway: answers each request with the next
// canned reply, or with the standing reply when none is queued, and records them all.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/loopback_server.h"

namespace tollwick::testing {

class FakeGateway {
public:
    struct Canned {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds delay{0};
    };

    static Canned answer(const std::string& verdict) {
        return Canned{200,
                      R"({"verdict":")" + verdict +
                          R"(","applies_to":"app","confidence":0.9,"reason":"manuals","model":"m-1"})",
                      {}};
    }

    FakeGateway() {
        loopback_.server().Post("/v1/classify", [this](const httplib::Request& req, httplib::Response& res) {
            Canned c;
            {
                std::lock_guard lock(mu_);
                bodies_.push_back(req.body);
                if (queued_.empty()) {
                    c = standing_;
                } else {
                    c = std::move(queued_.front());
                    queued_.pop_front();
                }
            }
            if (c.delay.count() > 0) std::this_thread::sleep_for(c.delay);
            res.status = c.status;
            for (const auto& [name, value] : c.headers) res.set_header(name, value);
            res.set_content(c.body, "application/json");
        });
        // Replies go out at once instead of waiting on a delayed acknowledgement.
        loopback_.server().set_tcp_nodelay(true);
        loopback_.start();
    }

    std::string url() const { return loopback_.base(); }

    void queue(Canned c) {
        std::lock_guard lock(mu_);
        queued_.push_back(std::move(c));
    }
    void standing(Canned c) {
        std::lock_guard lock(mu_);
        standing_ = std::move(c);
    }
    std::size_t count() const {
        std::lock_guard lock(mu_);
        return bodies_.size();
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mu_);
        return bodies_;
    }

private:
    mutable std::mutex mu_;
    std::deque<Canned> queued_;
    Canned standing_ = answer("learning");
    std::vector<std::string> bodies_;
    LoopbackServer loopback_;  // last, so it stops before the state its handler uses goes
};

}  // namespace tollwick::testing
