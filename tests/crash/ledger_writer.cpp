// The crash test's writer: records reading sessions, spends, passes and labels into a
// ledger every few milliseconds and syncs it, until it is killed. Before each write it
// appends what it is about to do to a journal, and after the write succeeds it appends
// that it is done, so the test knows what must be in the ledger and what may be.
//
//   ledger_writer LEDGER BACKEND_URL TOKEN JOURNAL RUN
//
// RUN numbers the runs of one test: each run writes at times of its own, so rows of
// different runs never share an id.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/ledger.h"
#include "sync_round.h"

using namespace tollwick;

namespace {

int journal = -1;

// One line per write call, so a kill leaves whole lines or a cut last one.
void note(const std::string& line) {
    std::string l = line + "\n";
    if (::write(journal, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::_Exit(3);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ledger_writer: %s\n", what.c_str());
    std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) fail("usage: ledger_writer LEDGER BACKEND_URL TOKEN JOURNAL RUN");
    const std::string backend = argv[2], token = argv[3];
    journal = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (journal < 0) fail("cannot open the journal");
    const long run = std::atol(argv[5]);

    auto opened = Ledger::open(argv[1]);
    if (!opened) fail(opened.error().message());
    Ledger& ledger = **opened;

    // Writer time: a week of it passes every 200 ticks, so passes are granted and refused.
    const std::int64_t start = 1'700'000'000 + run * 100'000'000;
    std::int64_t session_start = start;
    std::uint32_t secs = 0;
    for (std::int64_t tick = 1;; ++tick) {
        const std::int64_t now = start + tick * 3'000;
        if (tick % 20 == 1) {  // a new session now and then, as when the app in front changes
            session_start = now;
            secs = 0;
        }
        secs += 1;
        const std::string id = "app:reader@writer@" + std::to_string(session_start);
        note("session " + id + " " + std::to_string(secs));
        if (!ledger.record(Session{id, "app:reader", "writer", session_start, secs, Verdict::Learning})) {
            fail("record failed");
        }
        note("ok");

        if (tick % 3 == 1) {
            note("spend " + std::to_string(now) + " " + std::to_string(tick % 50 + 1));
            if (!ledger.record_spend(now, static_cast<std::uint32_t>(tick % 50 + 1))) fail("record_spend failed");
            note("ok");
        }
        if (tick % 25 == 2) {  // early in every run, so even a short-lived one takes a pass
            note("pass " + std::to_string(now));
            auto granted = ledger.spend_pass(true, now);
            if (!granted) fail("spend_pass failed");
            note(*granted ? "ok" : "refused");
        }
        if (tick % 10 == 3) {
            const std::string name = "Reader " + std::to_string(run) + "." + std::to_string(tick);
            note("label app:reader " + name);
            if (!ledger.set_label("app:reader", name)) fail("set_label failed");
            note("ok");
        }
        // A failed round is no failure here: the backend may be busy with a killed run's request.
        if (tick % 7 == 4) (void)testing::sync_rounds(ledger, backend, token);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
