// A worker on its own ledger, talking to loopback fakes of the authentication service,
// the backend and the classifier, on virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify.h"
#include "core/ledger.h"
#include "desktop/services/account.h"
#include "desktop/services/files.h"
#include "desktop/services/worker.h"
#include "support/fake_backend.h"
#include "support/fake_clerk.h"
#include "support/fake_gateway.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace tollwick::testing {

// The outside services, shared by the devices of a test.
struct Services {
    FakeClerk clerk;
    FakeBackend backend;
    FakeGateway gateway;
};

inline Subject reader_app() {
    return Subject{Subject::App{"com.example.reader", "Reader", std::nullopt, Platform::Linux}};
}

// The worker's analytics messages, one line each, in the order it sent them.
class SentAnalytics {
public:
    void add(const analytics::Message& m) {
        std::string line;
        if (auto* c = std::get_if<analytics::Message::Capture>(&m.value)) line = c->name;
        if (auto* d = std::get_if<analytics::Message::CaptureDaily>(&m.value)) line = "daily " + d->name;
        if (auto* i = std::get_if<analytics::Message::Identify>(&m.value)) line = "identify " + i->user.value_or("none");
        if (auto* p = std::get_if<analytics::Message::Plan>(&m.value)) {
            line = p->season_pass ? "plan season_pass" : "plan single_fare";
        }
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
    }
    // What was sent since the last call.
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

class Rig {
public:
    explicit Rig(std::shared_ptr<Services> shared = std::make_shared<Services>()) : net(std::move(shared)) {
        auto opened = Ledger::open(dir.file("ledger.sqlite"));
        if (!opened) ADD_FAILURE() << opened.error().message();
        ledger = std::move(*opened);
        options.backend_url = net->backend.url();
        options.gateway_url = net->gateway.url();
        clerk_url = net->clerk.url();
        options.analytics = [sent = sent](analytics::Message m) { sent->add(m); };
    }
    ~Rig() { stop(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // A session file as a finished sign-in leaves it, with the session live at the service.
    void signed_in(const std::string& label = "Ada Lovelace") {
        net->clerk.add_session("sess_1");
        auto written = files::write_atomic(
            session_file(), R"({"client":"client_1","session":"sess_1","account":")" + label + R"(","user":"user_1"})",
            0600);
        ASSERT_TRUE(written);
    }

    std::string session_file() const { return dir.file("clerk.json"); }

    Account account() {
        AccountOptions o{"Tollwick/0.1 (X11; Linux; desktop)", std::chrono::seconds(20),
                         [t = time] { return t->now(); }};
        return Account::load(clerk_url, session_file(), std::move(o));
    }

    // Spawns the worker and waits until its first sync is over.
    void start() {
        options.clock = time->clock();
        worker.emplace(Worker::spawn(ledger, account(), [this] { ++repaints; }, options));
        alive = worker->shared;
        time->settle();
    }

    void send(Command c) {
        worker->send(std::move(c));
        time->settle();
    }
    WorkerShared shared() const { return worker->snapshot(); }

    // Drops the handle and waits for the thread to let go of everything.
    void stop() {
        if (!worker) return;
        worker.reset();
        for (int i = 0; i < 30'000 && !alive.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!alive.expired()) ADD_FAILURE() << "the worker did not end";
    }

    std::size_t syncs() const { return net->backend.count("/api/mutation"); }

    std::shared_ptr<Services> net;
    TempDir dir;
    std::string clerk_url;
    std::shared_ptr<Ledger> ledger;
    std::shared_ptr<VirtualTime> time = std::make_shared<VirtualTime>();
    std::shared_ptr<SentAnalytics> sent = std::make_shared<SentAnalytics>();
    WorkerOptions options;
    std::atomic<int> repaints{0};
    std::optional<Worker> worker;
    std::weak_ptr<SharedRecord> alive;
};

}  // namespace tollwick::testing
