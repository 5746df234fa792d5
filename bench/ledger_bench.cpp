// Ledger::status, Ledger::week (7 days) and Ledger::season (182 days) on ledgers of 20,000
// and 100,000 sessions with 5,000 spends, each beside a bare read of the rows it needs:
// the same statements stepped with the same column calls, building nothing. The goal is
// that each method stays within 1.5 times its bare read, with nothing cached between calls.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/ledger.h"

namespace tollwick {
namespace {

constexpr std::int64_t now = 1773050000;
constexpr std::int64_t day = 86400;
constexpr int spend_count = 5000;

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tollwick-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s\n%s\n", sqlite3_errmsg(db), sql.c_str());
        std::abort();
    }
}

// A year of reading on three devices over a few hundred sources, under the costliest rules
// (a minute bank with rollover folds every event) on Season pass with closed hours.
void fill(const std::string& path, int sessions) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    exec(db, "BEGIN");
    std::mt19937_64 rng(42);
    auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
    const char* devices[] = {"4f1c2b7e-9a3d-4c55-8e21-0d6b7f3a9c10", "a81e6d02-3f4b-4b9c-9d7a-52c0e8f41b33",
                             "c0d9e1f2-7a6b-4c3d-8e9f-1a2b3c4d5e6f"};
    std::vector<std::string> sources;
    for (int i = 0; i < 120; ++i) sources.push_back("app:org.example.reader" + std::to_string(i));
    for (int i = 0; i < 80; ++i) sources.push_back("site:news" + std::to_string(i) + ".example.com");
    for (int i = 0; i < 200; ++i) {
        sources.push_back("page:https://journal" + std::to_string(i % 20) + ".example.org/articles/" + std::to_string(i));
    }

    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sessions VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)", -1, &st, nullptr);
    for (int i = 0; i < sessions; ++i) {
        const std::string& source = sources[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(sources.size()) - 1))];
        const char* device = devices[pick(0, 2)];
        std::int64_t at = pick(now - 365 * day, now);
        std::int64_t v = pick(0, 99);
        std::string id = source + "@" + device + "@" + std::to_string(at) + "#" + std::to_string(i);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, device, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, at);
        sqlite3_bind_int64(st, 5, pick(10, 3600));
        sqlite3_bind_text(st, 6, v < 60 ? "learning" : v < 85 ? "leisure" : "unknown", -1, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO spends VALUES (?1, ?2, lower(hex(randomblob(16))), 0)", -1, &st, nullptr);
    for (int i = 0; i < spend_count; ++i) {
        sqlite3_bind_int64(st, 1, pick(now - 365 * day, now));
        sqlite3_bind_int64(st, 2, pick(5, 600));
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    for (int i = 0; i < 120; i += 2) {
        exec(db, "INSERT INTO labels VALUES ('app:org.example.reader" + std::to_string(i) + "', 'Reader " +
                     std::to_string(i) + "', 0)");
    }
    const std::string rules = rules_to_text(Rules{Mode::Bank{60, true}});
    for (int i = 0; i < 6; ++i) {
        exec(db, "INSERT INTO rule_history VALUES (" + std::to_string((now - (300 - 50 * i) * day) * 1000) + ", '" +
                     (i % 2 ? rules : rules_to_text(Rules{Mode::DailyGoal{static_cast<std::uint32_t>(10 * i)}})) +
                     "')");
    }
    exec(db, "INSERT INTO settings VALUES ('rules', '" + rules + "')");
    exec(db, "INSERT INTO settings VALUES ('plan', 'season_pass')");
    exec(db, R"(INSERT INTO settings VALUES ('closed', '[{"days":31,"start":1320,"end":360}]'))");
    for (int i = 0; i < 3; ++i) {
        exec(db, "INSERT INTO passes VALUES ('p" + std::to_string(i) + "', " + std::to_string(now - i * 3 * day) + ", 0)");
    }
    exec(db, "COMMIT");
    sqlite3_close(db);
}

struct BenchLedger {
    std::shared_ptr<Ledger> ledger;
    sqlite3* bare = nullptr;  // a second connection, opened as the ledger opens its own
    std::vector<std::string> week_sources;
};

std::vector<std::int64_t> day_starts(int days) {
    std::vector<std::int64_t> out;
    const std::int64_t today = now - now % day;
    for (int k = days - 1; k >= 0; --k) out.push_back(today - k * day);
    return out;
}

const Today today{now - now % day, static_cast<std::uint16_t>(now % day / 60), 2};
const std::vector<std::int64_t> week_days = day_starts(7);
const std::vector<std::int64_t> season_days = day_starts(182);

BenchLedger& ledger_of(int sessions) {
    static TempFolder folder;
    static std::map<int, BenchLedger> made;
    auto it = made.find(sessions);
    if (it != made.end()) return it->second;
    const std::string path = (folder.path / ("ledger-" + std::to_string(sessions) + ".sqlite")).string();
    auto opened = Ledger::open(path);
    if (!opened) std::abort();
    fill(path, sessions);
    BenchLedger b;
    b.ledger = *opened;
    sqlite3_open_v2(path.c_str(), &b.bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    auto w = b.ledger->week(week_days, now);
    if (!w) std::abort();
    for (const auto& line : w->sources) b.week_sources.push_back(line.source);
    return made.emplace(sessions, std::move(b)).first->second;
}

// Steps a statement to its end, reading every column with the calls the row readers use.
std::uint64_t scan(sqlite3* db, const char* sql, const std::string* key = nullptr) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    if (key) sqlite3_bind_text64(st, 1, key->data(), key->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    std::uint64_t sum = 0;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
                sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
            } else {
                const unsigned char* p = sqlite3_column_text(st, c);
                sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, c)) + (p ? p[0] : 0);
            }
        }
    }
    sqlite3_finalize(st);
    return sum;
}

const std::string rules_key = "rules", plan_key = "plan", closed_key = "closed";
constexpr const char* setting_sql = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* sessions_sql = "SELECT id, source, device, started_at, active_secs, verdict FROM sessions";
constexpr const char* spends_sql = "SELECT at, secs FROM spends";

std::uint64_t bare_records(sqlite3* db) {
    return scan(db, setting_sql, &rules_key) + scan(db, sessions_sql) + scan(db, spends_sql);
}

void bm_status(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto s = b.ledger->status(today, now);
        if (!s) state.SkipWithError("status failed");
        benchmark::DoNotOptimize(s);
    }
}

void bm_bare_status(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::uint64_t sum = bare_records(b.bare) + scan(b.bare, "SELECT at FROM passes") +
                            scan(b.bare, setting_sql, &plan_key) + scan(b.bare, setting_sql, &closed_key);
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
    state.counters["sources"] = static_cast<double>(b.week_sources.size());
}

void bm_bare_week(benchmark::State& state) {
    BenchLedger& b = ledger_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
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
        std::uint64_t sum = bare_records(b.bare) + scan(b.bare, "SELECT at, rules FROM rule_history ORDER BY at ASC");
        benchmark::DoNotOptimize(sum);
    }
}

#define TOLLWICK_BENCH(fn) BENCHMARK(fn)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)
TOLLWICK_BENCH(bm_bare_status);
TOLLWICK_BENCH(bm_status);
TOLLWICK_BENCH(bm_bare_week);
TOLLWICK_BENCH(bm_week);
TOLLWICK_BENCH(bm_bare_season);
TOLLWICK_BENCH(bm_season);

}  // namespace
}  // namespace tollwick

BENCHMARK_MAIN();
