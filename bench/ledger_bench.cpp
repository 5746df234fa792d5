// Ledger::status, Ledger::week (7 days) and Ledger::season (182 days) on ledgers of 1,000,
// 20,000 and 100,000 sessions with 5,000 spends, each beside a bare read of the rows it
// needs: the same statements stepped with the same column calls, building nothing. The
// goal is that each method stays within 1.5 times its bare read, with nothing cached
// between calls.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/seed.h"

namespace tollwick::bench {
namespace {

// One per session count, shared by all six benchmarks: the seeded ledger, a second raw connection
// to the same file for the bare reads, and the source keys that `Ledger::week` returned at setup,
// so the bare week read looks up the same labels the method does.
struct BenchLedger {
    std::shared_ptr<Ledger> ledger;
    sqlite3* bare = nullptr;
    std::vector<std::string> week_sources;
};

// Returns `days` day starts ending with today's, oldest first; for example, day_starts(7) gives
// today - 6 * day, then each following day, up to today.
std::vector<std::int64_t> day_starts(int days) {
    std::vector<std::int64_t> out;
    const std::int64_t today = now - now % day;
    for (int k = days - 1; k >= 0; --k) out.push_back(today - k * day);
    return out;
}

// Today's day start and the minutes already passed in it at `now`: a remainder of 3600 seconds
// would give 60.
const Today today{now - now % day, static_cast<std::uint16_t>(now % day / 60), 0};
const std::vector<std::int64_t> week_days = day_starts(7);
const std::vector<std::int64_t> season_days = day_starts(182);

// Each size is seeded once and kept in a static map for the whole process. The static folder keeps
// the files alive until exit. Later calls return the cached entry, so seeding time never lands
// inside a timed loop.
BenchLedger& ledger_of(int sessions) {
    static TempFolder folder;
    static std::map<int, BenchLedger> made;
    auto it = made.find(sessions);
    if (it != made.end()) return it->second;
    const std::string path = folder.file("ledger-" + std::to_string(sessions) + ".sqlite");
    BenchLedger b;
    b.ledger = seeded_ledger(path, Seed{sessions});
    b.bare = open_bare(path);
    // One untimed week call collects the sources whose labels the bare week read must fetch. Setup
    // cannot go on without it, so failure aborts.
    auto w = b.ledger->week(week_days, now);
    if (!w) std::abort();
    for (const auto& line : w->sources) b.week_sources.push_back(line.source);
    return made.emplace(sessions, std::move(b)).first->second;
}

void bm_status(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto s = b.ledger->status(today, now);
        if (!s) state.SkipWithError("status failed");
        // Keeps the result observable, so the call cannot be optimised away.
        benchmark::DoNotOptimize(s);
    }
}

void bm_bare_status(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::uint64_t sum = bare_status(b.bare);
        benchmark::DoNotOptimize(sum);
    }
}

void bm_week(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto w = b.ledger->week(week_days, now);
        if (!w) state.SkipWithError("week failed");
        benchmark::DoNotOptimize(w);
    }
}

void bm_bare_week(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The sessions, spends and rules, then one label lookup per source key gathered at setup.
        // This mirrors what the week view reads, with nothing built from it.
        std::uint64_t sum = bare_records(b.bare);
        for (const std::string& source : b.week_sources) {
            sum += scan(b.bare, "SELECT name FROM labels WHERE key = ?1", &source);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void bm_season(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto s = b.ledger->season(season_days, now);
        if (!s) state.SkipWithError("season failed");
        benchmark::DoNotOptimize(s);
    }
}

void bm_bare_season(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The same records, plus the whole rule history in time order, which the season view reads
        // beyond what the week view needs.
        std::uint64_t sum = bare_records(b.bare) + scan(b.bare, "SELECT at, rules FROM rule_history ORDER BY at ASC");
        benchmark::DoNotOptimize(sum);
    }
}

// Each benchmark runs at 1,000, 20,000 and 100,000 sessions, reported in milliseconds. Bare reads
// and methods sit side by side for comparison.
#define TOLLWICK_BENCH(fn) BENCHMARK(fn)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)
TOLLWICK_BENCH(bm_bare_status);
TOLLWICK_BENCH(bm_status);
TOLLWICK_BENCH(bm_bare_week);
TOLLWICK_BENCH(bm_week);
TOLLWICK_BENCH(bm_bare_season);
TOLLWICK_BENCH(bm_season);

}  // namespace
}  // namespace tollwick::bench

BENCHMARK_MAIN();
