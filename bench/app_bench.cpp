// The app's own costs beside what SQLite alone needs:
// - the meter's second: the whole tick (fake platform calls, the reading apps' lookups,
//   the session write, `App::refresh` with `Ledger::status`) on a real ledger file of
//   1,000, 20,000 and 100,000 sessions, beside the bare reads of `Ledger::status`'s rows;
// - a sync of 25,000 rows of each kind (50 rounds of 500) against the loopback backend
//   fake, and the merge of one full round of 500 rows of each kind into a ledger of a year.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench/seed.h"
#include "desktop/app/app_rig.h"  // from tests/
#include "desktop/services/files.h"
#include "desktop/services/sync_rounds.h"
#include "support/fake_backend.h"
#include "support/fake_clerk.h"

namespace tollwick::bench {
namespace {

// ---- The meter's second ----

struct TickRig {
    std::unique_ptr<testing::AppRig> rig;
    sqlite3* bare = nullptr;
};

TickRig& tick_rig(int sessions) {
    static std::map<int, TickRig> made;
    auto it = made.find(sessions);
    if (it != made.end()) return it->second;
    testing::AppRig::Setup setup;
    setup.start = now;
    TickRig t;
    t.rig = std::make_unique<testing::AppRig>(setup);
    const std::string path = t.rig->dir.file("ledger.sqlite");
    fill(path, Seed{sessions});
    t.bare = open_bare(path);
    // A reading app in front with active input: every tick writes its session.
    t.rig->front("org.reader", "Reader", 501);
    t.rig->frame_after(1);
    return made.emplace(sessions, std::move(t)).first->second;
}

void bm_tick(benchmark::State& state) {
    TickRig& t = tick_rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        t.rig->frame_after(1);
        // The fake analytics channel keeps what it is sent; the real one hands it on.
        t.rig->messages.clear();
    }
    if (t.rig->app->error) state.SkipWithError(t.rig->app->error->c_str());
}

void bm_bare_tick(benchmark::State& state) {
    TickRig& t = tick_rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::uint64_t sum = bare_status(t.bare);
        benchmark::DoNotOptimize(sum);
    }
}

// ---- Sync ----

constexpr int sync_rows = 25000;

// The outside services a signed-in device talks to during a sync.
struct Services {
    testing::FakeClerk clerk;
    testing::FakeBackend backend;
};

WorkerState signed_in_worker(const std::shared_ptr<Ledger>& ledger, const TempFolder& folder, Services& net) {
    net.clerk.add_session("sess_1");
    const std::string session = folder.file("clerk.json");
    if (!files::write_atomic(session, R"({"client":"client_1","session":"sess_1","account":"Ada","user":"user_1"})",
                             0600))
        std::abort();
    return WorkerState{ledger, Account::load(net.clerk.url(), session, AccountOptions{}),
                       std::make_shared<SharedRecord>(), {}, {}, net.backend.url()};
}

// A ledger file of a year of reading, made once and copied for every run that changes it.
const std::string& template_ledger(const std::string& name, const Seed& seed) {
    static TempFolder folder;
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = folder.file(name + ".sqlite");
    {
        auto ledger = seeded_ledger(path, seed);
        // Everything in the main file, so one file copy carries the whole ledger.
        sqlite3* db = open_bare(path);
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
    }
    return made.emplace(name, path).first->second;
}

std::shared_ptr<Ledger> copy_of(const std::string& from, const TempFolder& folder) {
    const std::string path = folder.file("ledger.sqlite");
    std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    auto opened = Ledger::open(path);
    if (!opened) std::abort();
    return *opened;
}

void bm_sync(benchmark::State& state) {
    const std::string& source =
        template_ledger("unsent", Seed{sync_rows, sync_rows, sync_rows, sync_rows, true});
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<TempFolder> folder(std::in_place);
        auto net = std::make_unique<Services>();
        net->backend.set_page(500);
        WorkerState worker = signed_in_worker(copy_of(source, *folder), *folder, *net);
        state.ResumeTiming();

        run_sync(worker);

        state.PauseTiming();
        if (auto error = worker.shared->copy().error) state.SkipWithError(error->c_str());
        if (net->backend.count("/api/mutation") != max_sync_rounds) state.SkipWithError("not 50 rounds");
        net.reset();
        folder.reset();
        state.ResumeTiming();
    }
}

// The reply a device gets when another device has pushed 500 rows of each kind.
std::string full_round_reply(const TempFolder& folder, const std::string& asking_ledger) {
    Services net;
    net.backend.set_page(4 * 500);
    {
        TempFolder other;
        auto ledger = seeded_ledger(other.file("ledger.sqlite"), Seed{500, 500, 500, 500, true, now - 7 * day});
        WorkerState worker = signed_in_worker(ledger, other, net);
        run_sync(worker);
    }
    auto asking = copy_of(asking_ledger, folder);
    auto push = asking->begin_sync();
    if (!push) std::abort();
    httplib::Client client(net.backend.url());
    auto res = client.Post("/api/mutation", {{"Authorization", "Bearer " + testing::session_jwt("user_1")}},
                           push->body(), "application/json");
    if (!res || res->status != 200) std::abort();
    return res->body;
}

void bm_merge(benchmark::State& state) {
    const std::string& year = template_ledger("year", Seed{20000});
    TempFolder folder;
    const std::string reply = full_round_reply(folder, year);
    for (auto _ : state) {
        state.PauseTiming();
        auto ledger = copy_of(year, folder);
        auto push = ledger->begin_sync();
        if (!push) std::abort();
        state.ResumeTiming();

        auto more = ledger->finish_sync(*push, reply);
        if (!more) state.SkipWithError(more.error().message().c_str());

        state.PauseTiming();
        ledger.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(bm_bare_tick)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_tick)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_sync)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bm_merge)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tollwick::bench

BENCHMARK_MAIN();
