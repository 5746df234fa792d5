// What the benchmarks share: a ledger filled as a year of reading would fill it, and the
// bare reads of the rows `Ledger::status` reads, stepped with the column calls the row
// readers use and building nothing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ledger.h"

namespace tollwick::bench {

inline constexpr std::int64_t now = 1773050000;  // 2026-03-09, a Monday
inline constexpr std::int64_t day = 86400;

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
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "bench setup failed: %s\n%s\n", sqlite3_errmsg(db), sql.c_str());
        std::abort();
    }
}

struct Seed {
    int sessions = 20000;
    int spends = 5000;
    int passes = 3;    // one every three days, back from `end`
    int labels = 60;   // names of the reading apps
    bool dirty = false;  // rows not yet sent to the backend
    std::int64_t end = now;  // the year of reading ends here
};

// A year of reading on three devices over 400 sources, 60% of it learning, under the
// costliest rules (a minute bank with rollover folds every event) on Season pass with
// closed hours. The file must already hold the ledger's schema.
inline void fill(const std::string& path, const Seed& seed) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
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
    const int dirty = seed.dirty ? 1 : 0;
    const std::int64_t from = seed.end - 365 * day;

    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sessions VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &st, nullptr);
    for (int i = 0; i < seed.sessions; ++i) {
        const std::string& source = sources[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(sources.size()) - 1))];
        const char* device = devices[pick(0, 2)];
        std::int64_t at = pick(from, seed.end);
        std::int64_t v = pick(0, 99);
        std::string id = source + "@" + device + "@" + std::to_string(at) + "#" + std::to_string(i);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, source.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, device, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, at);
        sqlite3_bind_int64(st, 5, pick(10, 3600));
        sqlite3_bind_text(st, 6, v < 60 ? "learning" : v < 85 ? "leisure" : "unknown", -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 7, dirty);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO spends VALUES (?1, ?2, lower(hex(randomblob(16))), ?3)", -1, &st, nullptr);
    for (int i = 0; i < seed.spends; ++i) {
        sqlite3_bind_int64(st, 1, pick(from, seed.end));
        sqlite3_bind_int64(st, 2, pick(5, 600));
        sqlite3_bind_int(st, 3, dirty);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO passes VALUES (lower(hex(randomblob(16))), ?1, ?2)", -1, &st, nullptr);
    for (int i = 0; i < seed.passes; ++i) {
        sqlite3_bind_int64(st, 1, seed.end - i * 3 * day);
        sqlite3_bind_int(st, 2, dirty);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT INTO labels VALUES (?1, ?2, ?3)", -1, &st, nullptr);
    for (int i = 0; i < seed.labels; ++i) {
        // The reading apps first, then pages, each under a key of its own.
        const std::string key = i < 60 ? "app:org.example.reader" + std::to_string(2 * i)
                                       : "page:https://journal.example.org/notes/" + std::to_string(i);
        const std::string name = (i < 60 ? "Reader " : "Note ") + std::to_string(i < 60 ? 2 * i : i);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, dirty);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    const std::string rules = rules_to_text(Rules{Mode::Bank{60, true}});
    for (int i = 0; i < 6; ++i) {
        exec(db, "INSERT INTO rule_history VALUES (" + std::to_string((seed.end - (300 - 50 * i) * day) * 1000) + ", '" +
                     (i % 2 ? rules : rules_to_text(Rules{Mode::DailyGoal{static_cast<std::uint32_t>(10 * i)}})) +
                     "')");
    }
    exec(db, "INSERT OR REPLACE INTO settings VALUES ('rules', '" + rules + "')");
    exec(db, "INSERT OR REPLACE INTO settings VALUES ('plan', 'season_pass')");
    exec(db, R"(INSERT OR REPLACE INTO settings VALUES ('closed', '[{"days":31,"start":1320,"end":360}]'))");
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Creates the ledger's schema through the ledger itself, then fills it.
inline std::shared_ptr<Ledger> seeded_ledger(const std::string& path, const Seed& seed) {
    auto opened = Ledger::open(path);
    if (!opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), opened.error().message().c_str());
        std::abort();
    }
    fill(path, seed);
    return *opened;
}

// A second connection to a ledger file, opened as the ledger opens its own.
inline sqlite3* open_bare(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
        std::abort();
    return db;
}

// Steps a statement to its end, reading every column with the calls the row readers use.
inline std::uint64_t scan(sqlite3* db, const char* sql, const std::string* key = nullptr) {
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

inline const std::string rules_key = "rules", plan_key = "plan", closed_key = "closed";
inline constexpr const char* setting_sql = "SELECT value FROM settings WHERE key = ?1";

// The rules, every session and every spend: what the fare and the statistics start from.
inline std::uint64_t bare_records(sqlite3* db) {
    return scan(db, setting_sql, &rules_key) +
           scan(db, "SELECT id, source, device, started_at, active_secs, verdict FROM sessions") +
           scan(db, "SELECT at, secs FROM spends");
}

// The reads of `Ledger::status`: the records, the passes, the plan and the closed hours.
inline std::uint64_t bare_status(sqlite3* db) {
    return bare_records(db) + scan(db, "SELECT at FROM passes") + scan(db, setting_sql, &plan_key) +
           scan(db, setting_sql, &closed_key);
}

}  // namespace tollwick::bench
