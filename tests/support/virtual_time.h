// Virtual time for the worker: its clock stands still while it works and moves only
// while it waits, as far as the test allows. So timings of 30 seconds or two minutes
// are tested without waiting for them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "desktop/services/worker.h"

namespace tollwick::testing {

class VirtualTime : public std::enable_shared_from_this<VirtualTime> {
public:
    VirtualTime() = default;

    WorkerClock clock() {
        auto self = shared_from_this();
        return WorkerClock{[self] { return self->now(); },
                           [self](CommandReceiver& commands, std::chrono::nanoseconds timeout) {
                               return self->wait(commands, timeout);
                           }};
    }

    MonoTime now() const {
        std::lock_guard lock(mu_);
        return now_;
    }

    // Moves the clock on at once, as a call that takes this long would.
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mu_);
        now_ += d;
        limit_ = std::max(limit_, now_);
    }

    // Lets `d` more pass, then waits until the worker has done all that fell due.
    void run_for(std::chrono::nanoseconds d) {
        {
            std::lock_guard lock(mu_);
            limit_ = std::max(limit_, now_) + d;
        }
        ready_.notify_all();
        settle();
    }

    // Returns once the worker waits for something beyond the allowed time with nothing
    // queued, seen twice after the call so that a command sent before it has been handled.
    void settle() {
        std::unique_lock lock(mu_);
        const auto start = idle_checks_;
        if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return idle_checks_ >= start + 2; })) {
            ADD_FAILURE() << "the worker did not come to rest";
        }
    }

private:
    Received wait(CommandReceiver& commands, std::chrono::nanoseconds timeout) {
        const MonoTime deadline = now() + timeout;
        for (;;) {
            Received got = commands.receive_for(std::chrono::nanoseconds::zero());
            if (!std::holds_alternative<queue::TimedOut>(got)) return got;
            std::unique_lock lock(mu_);
            if (deadline <= limit_) {
                now_ = std::max(now_, deadline);
                return got;
            }
            ++idle_checks_;
            ready_.notify_all();
            // Commands arrive on the queue, which cannot wake this wait: look again soon.
            ready_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    mutable std::mutex mu_;
    std::condition_variable ready_;
    MonoTime now_ = MonoTime(std::chrono::hours(1000));
    MonoTime limit_ = now_;
    unsigned long idle_checks_ = 0;
};

}  // namespace tollwick::testing
