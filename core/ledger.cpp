/*
 * Opens the ledger's SQLite database, brings its schema forward through a fixed list of SQL
 * batches, and provides the setting and row helpers that the other ledger files call while holding
 * the ledger mutex. `open` sets up the connection and then runs `migrate` inside one immediate
 * transaction, so reading the version and running every step it leads to commit together. Settings
 * are stored as text in a key–value table. The helpers here turn them into integers, string lists
 * and closed-hours windows: a missing or unreadable value becomes zero or empty, while database
 * failures are still returned.
 */
#include "core/ledger.h"

#include <limits>

#include <sqlite3.h>

namespace tollwick {

namespace {

// Each step is one batch on the open transaction. A and the first lines of B were the
// schema of the first releases; the later steps carry the ledger forward one version each.
constexpr const char* step_a = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    device TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    active_secs INTEGER NOT NULL,
    verdict TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_started_at ON sessions (started_at);
CREATE TABLE IF NOT EXISTS spends (
    at INTEGER NOT NULL,
    secs INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS verdicts (
    -- Verdicts by classify key. A correction (the person's own) always beats a cached answer.
    key TEXT NOT NULL,
    corrected INTEGER NOT NULL,
    verdict TEXT NOT NULL,
    PRIMARY KEY (key, corrected)
);
)sql";

// Rows that already exist get the new columns with dirty = 1, so the next sync pushes them. Each
// old spend gets a random 32-hex id before the unique index is built. The two rules flags are
// added only when stored rules exist.
constexpr const char* step_b = R"sql(
ALTER TABLE sessions ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1;
ALTER TABLE spends ADD COLUMN id TEXT;
UPDATE spends SET id = lower(hex(randomblob(16)));
CREATE UNIQUE INDEX spends_id ON spends (id);
ALTER TABLE spends ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1;
INSERT INTO settings (key, value) SELECT 'rules_dirty', '1' WHERE EXISTS (SELECT 1 FROM settings WHERE key = 'rules');
INSERT INTO settings (key, value) SELECT 'rules_updated_at', '0' WHERE EXISTS (SELECT 1 FROM settings WHERE key = 'rules');
PRAGMA user_version = 2;
)sql";

constexpr const char* step_c = R"sql(
CREATE TABLE labels (
    key TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
PRAGMA user_version = 3;
)sql";

// Seeds the history with the rules in force at that moment. They are keyed by their stored update
// time, or 0 when that setting is absent.
constexpr const char* step_d = R"sql(
CREATE TABLE rule_history (
    at INTEGER PRIMARY KEY,
    rules TEXT NOT NULL
);
INSERT INTO rule_history (at, rules)
    SELECT COALESCE((SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'rules_updated_at'), 0), value
    FROM settings WHERE key = 'rules';
PRAGMA user_version = 4;
)sql";

constexpr const char* step_e = R"sql(
CREATE TABLE passes (
    id TEXT PRIMARY KEY,
    at INTEGER NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
PRAGMA user_version = 5;
)sql";

// The cursor of older versions could skip rows; the next sync pulls everything again.
constexpr const char* step_f = R"sql(
DELETE FROM settings WHERE key = 'sync_cursor';
PRAGMA user_version = 6;
)sql";

// A fresh database reports user_version 0. A database already at 6 or later sets `first` to 6, so
// the loop runs nothing and its schema is left as it is.
sqlite::Res<void> migrate(sqlite::Db& db) {
    auto version = [&]() -> sqlite::Res<std::int64_t> {
        auto st = db.prepare("PRAGMA user_version");
        if (!st) return err(std::move(st).error());
        auto row = st->step();
        if (!row) return err(std::move(row).error());
        return *row ? st->i64(0) : 0;
    }();
    if (!version) return err(std::move(version).error());

    const char* steps[] = {step_a, step_b, step_c, step_d, step_e, step_f};
    // Version v (1 to 5) has run steps up to index v - 1; 0 or below runs them all.
    std::int64_t first = *version <= 0 ? 0 : *version;
    // Example: a ledger at version 3 starts at index 3 and runs step_d, step_e and step_f. A
    // failing step returns at once, before the caller's commit.
    for (std::int64_t i = first; i < 6; ++i) {
        if (auto r = db.exec(steps[i]); !r) return r;
    }
    return {};
}

}  // namespace

ledger::Res<std::shared_ptr<Ledger>> Ledger::open(const std::string& path) {
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    static_assert(flags == 0x8046);
    auto db = sqlite::Db::open(path, flags);
    if (!db) return err(std::move(db).error());

    // SQLite then waits up to 5000 ms for another connection's lock instead of failing with a busy
    // error at once.
    if (int rc = sqlite3_busy_timeout(db->raw(), 5000); rc != SQLITE_OK) {
        return err(db->last_failure(rc));
    }
    // The pragma's answer is ignored: a database that cannot use WAL keeps its mode.
    if (auto st = db->prepare("PRAGMA journal_mode = WAL"); !st) {
        return err(std::move(st).error());
    } else if (auto r = st->step(); !r) {
        return err(std::move(r).error());
    }

    {
        // IMMEDIATE takes the write lock before the version is read. Two processes opening the
        // same file therefore cannot both see the old version and run the same steps twice.
        auto txn = sqlite::Txn::begin(*db, "BEGIN IMMEDIATE");
        if (!txn) return err(std::move(txn).error());
        if (auto r = migrate(*db); !r) return err(std::move(r).error());
        if (auto r = txn->commit(); !r) return err(std::move(r).error());
    }
    // `new` is used rather than make_shared because the constructor is private.
    return std::shared_ptr<Ledger>(new Ledger(std::move(*db)));
}

ledger::Res<std::vector<Window>> Ledger::closed_hours() {
    // `closed_setting` expects the caller to hold the mutex, so the lock is taken here.
    std::lock_guard lock(mutex_);
    return ledger::closed_setting(db_);
}

namespace ledger {

Res<std::optional<std::string>> get_setting(sqlite::Db& db, std::string_view key) {
    auto st = db.query("SELECT value FROM settings WHERE key = ?1", key);
    if (!st) return err(std::move(st).error());
    auto row = st->step();
    if (!row) return err(std::move(row).error());
    // No row means the key was never set. This is kept distinct from a stored empty text.
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

Res<void> set_setting(sqlite::Db& db, std::string_view key, std::string_view value) {
    // An upsert: a new key is inserted and an existing key has its value replaced.
    auto r = db.run("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    key, value);
    if (!r) return err(std::move(r).error());
    return {};
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive.
    std::int64_t n = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Guards `n * 10 - digit >= min`. Division truncates towards zero, which rounds up for
        // these negative values, so the bound is exact.
        if (n < (min + digit) / 10) return std::nullopt;
        n = n * 10 - digit;
    }
    if (negative) return n;
    // Example: "42" builds -4, then -42, and returns 42. "9223372036854775808" reaches min, which
    // has no positive counterpart, so it is refused. "-9223372036854775808" returns min.
    if (n == min) return std::nullopt;
    return -n;
}

Res<std::int64_t> setting_i64(sqlite::Db& db, std::string_view key) {
    auto v = get_setting(db, key);
    if (!v) return err(std::move(v).error());
    if (!*v) return std::int64_t{0};
    // A database failure is still passed on, but text that does not parse, such as "12a" or "+",
    // reads as 0.
    return parse_i64(**v).value_or(0);
}

Res<std::vector<std::string>> waits_setting(sqlite::Db& db) {
    auto v = get_setting(db, "waits");
    if (!v) return err(std::move(v).error());
    std::vector<std::string> out;
    if (!*v) return out;
    auto doc = json::parse(**v);
    // The strict parser is used, so a text with a duplicate key or nesting that is too deep also
    // reads as no waits.
    if (!doc || !doc->root.is_array()) return out;
    for (const auto& item : doc->root) {
        // One non-string element empties the whole list instead of dropping just that element. For
        // example, ["a",1] gives no waits.
        if (!item.is_string()) return std::vector<std::string>{};
        out.push_back(item.get<std::string>());
    }
    return out;
}

Res<std::vector<Window>> closed_setting(sqlite::Db& db) {
    auto v = get_setting(db, "closed");
    if (!v) return err(std::move(v).error());
    if (!*v) return std::vector<Window>{};
    return windows_from_text(**v).value_or({});
}

Res<void> insert_rule_history(sqlite::Db& db, std::int64_t at_ms, std::string_view rules_text) {
    // `at` is the primary key, so two rule sets saved in the same millisecond leave only the later
    // one.
    auto r = db.run("INSERT OR REPLACE INTO rule_history (at, rules) VALUES (?1, ?2)", at_ms, rules_text);
    if (!r) return err(std::move(r).error());
    return {};
}

Res<std::vector<std::int64_t>> pass_times(sqlite::Db& db) {
    // Every pass row from every device is read, with no time filter. Callers decide which rows
    // fall in the window.
    auto st = db.prepare("SELECT at FROM passes");
    if (!st) return err(std::move(st).error());
    auto out = read_rows(*st, pass_time_row);
    if (!out) return err(std::move(out).error());
    return std::move(*out);
}

}  // namespace ledger
}  // namespace tollwick
