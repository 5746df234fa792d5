/*
 * Opens ledger files in each state the tests can set up and checks, through a separate raw
 * connection, what Ledger::open leaves on disk. A missing file must come out as a complete version
 * 6 schema in WAL mode. Files at versions 1, 3 and 5 are migrated step by step, with spend ids,
 * dirty flags and rule bookkeeping filled in from what was stored. A version 6 or later file must
 * keep an identical dump, and a failing step must leave the old version and rows in place. Bad
 * paths, a corrupt file and a URI path are tried too.
 */
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using testing::RawDb;
using testing::TempDir;

// The schemas that earlier releases left on disk, written out in full so the
// migrations are tested against what really existed, not against our own code.
const char* schema_v1 = R"sql(
CREATE TABLE sessions (id TEXT PRIMARY KEY, source TEXT NOT NULL, device TEXT NOT NULL,
  started_at INTEGER NOT NULL, active_secs INTEGER NOT NULL, verdict TEXT NOT NULL);
CREATE INDEX sessions_started_at ON sessions (started_at);
CREATE TABLE spends (at INTEGER NOT NULL, secs INTEGER NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE verdicts (key TEXT NOT NULL, corrected INTEGER NOT NULL, verdict TEXT NOT NULL,
  PRIMARY KEY (key, corrected));
PRAGMA user_version = 1;
)sql";

// Applied on top of schema_v1 to build a version 2 file; the v3 and v5 extras below each assume
// the one before them has already run.
const char* schema_v2_extra = R"sql(
ALTER TABLE sessions ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1;
ALTER TABLE spends ADD COLUMN id TEXT;
CREATE UNIQUE INDEX spends_id ON spends (id);
ALTER TABLE spends ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1;
PRAGMA user_version = 2;
)sql";

const char* schema_v3_extra = R"sql(
CREATE TABLE labels (key TEXT PRIMARY KEY, name TEXT NOT NULL, dirty INTEGER NOT NULL DEFAULT 1);
PRAGMA user_version = 3;
)sql";

const char* schema_v5_extra = R"sql(
CREATE TABLE rule_history (at INTEGER PRIMARY KEY, rules TEXT NOT NULL);
CREATE TABLE passes (id TEXT PRIMARY KEY, at INTEGER NOT NULL, dirty INTEGER NOT NULL DEFAULT 1);
PRAGMA user_version = 5;
)sql";

// Stored as the 'rules' setting in several tests; migrations must copy this exact text into
// rule_history.
const char* rules_text = R"({"mode":{"mode":"daily_goal","minutes":30}})";

TEST(LedgerOpen, CreatesTheWholeSchemaFromNothing) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    ASSERT_FALSE(std::filesystem::exists(path));
    {
        // The braces end the ledger's lifetime before RawDb opens the file, so the checks below
        // read what the ledger left behind.
        auto ledger = Ledger::open(path);
        ASSERT_TRUE(ledger) << ledger.error().message();
    }
    RawDb db(path);
    // A new file is stamped with the newest version, 6, so a later open finds no step left to run.
    EXPECT_EQ(db.user_version(), 6);
    // Exactly these seven tables, with no others.
    EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"labels", "passes", "rule_history", "sessions", "settings", "spends",
                                        "verdicts"}));
    // Only the two named indexes are counted; SQLite's own sqlite_autoindex entries for primary
    // keys are filtered out.
    EXPECT_EQ(db.rows("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' "
                      "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
              (std::vector<std::string>{"sessions_started_at sessions", "spends_id spends"}));
    // spends_id must be a UNIQUE index, under which SQLite still accepts several rows whose id is
    // NULL.
    EXPECT_EQ(db.one("SELECT \"unique\" FROM pragma_index_list('spends') WHERE name = 'spends_id'"), "1");
    for (const char* table : {"sessions", "spends", "settings", "verdicts", "labels", "rule_history", "passes"}) {
        EXPECT_EQ(db.one(std::string("SELECT count(*) FROM ") + table), "0") << table;
    }
    // Column order and constraints as a database created from nothing has them.
    EXPECT_EQ(db.rows("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || COALESCE(dflt_value, '-') || ' ' || pk "
                      "FROM pragma_table_info('sessions')"),
              (std::vector<std::string>{"id TEXT 0 - 1", "source TEXT 1 - 0", "device TEXT 1 - 0",
                                        "started_at INTEGER 1 - 0", "active_secs INTEGER 1 - 0",
                                        "verdict TEXT 1 - 0", "dirty INTEGER 1 1 0"}));
    // Migrated files got id and dirty appended after at and secs, so a new file must list its
    // spends columns in that same order.
    EXPECT_EQ(db.rows("SELECT name || ' ' || type || ' ' || \"notnull\" FROM pragma_table_info('spends')"),
              (std::vector<std::string>{"at INTEGER 1", "secs INTEGER 1", "id TEXT 0", "dirty INTEGER 1"}));
    // pk gives each column's place in the composite primary key: key first, corrected second, and
    // verdict not in it.
    EXPECT_EQ(db.rows("SELECT name || ' ' || pk FROM pragma_table_info('verdicts')"),
              (std::vector<std::string>{"key 1", "corrected 2", "verdict 0"}));
    // sqlite_master keeps a table's CREATE text as written, SQL comments included, so the new
    // verdicts table must have been created from a statement carrying this comment.
    EXPECT_NE(db.one("SELECT sql FROM sqlite_master WHERE name = 'verdicts'")
                  .find("-- Verdicts by classify key. A correction (the person's own) always beats a cached answer."),
              std::string::npos);
    // WAL mode is recorded in the file itself, so a new raw connection still reports it after the
    // ledger is gone.
    EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
}

TEST(LedgerOpen, ReopeningAVersion6LedgerChangesNothing) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    ASSERT_TRUE(Ledger::open(path));
    std::vector<std::string> before;
    {
        RawDb db(path);
        // The session row has dirty 0, and the rules setting has no history row; a migration step
        // run again would change one or the other.
        db.exec("INSERT INTO settings VALUES ('rules', '" + std::string(rules_text) + "');"
                "INSERT INTO sessions VALUES ('app:x@d@1', 'app:x', 'd', 1, 5, 'learning', 0);");
        before = db.dump();
    }
    // The second open must run no step at all, so the dump has to match the one taken before it.
    ASSERT_TRUE(Ledger::open(path));
    EXPECT_EQ(RawDb(path).dump(), before);
}

TEST(LedgerOpen, MigratesVersion1) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    {
        RawDb db(path);
        // A version 1 file: sessions without dirty, spends without id or dirty, and a rules
        // setting with no rule bookkeeping.
        db.exec(schema_v1);
        db.exec("INSERT INTO settings VALUES ('rules', '" + std::string(rules_text) + "');"
                "INSERT INTO spends VALUES (100, 30), (200, 40);"
                "INSERT INTO sessions VALUES ('app:x@d@1', 'app:x', 'd', 1, 5, 'learning');");
    }
    ASSERT_TRUE(Ledger::open(path));
    RawDb db(path);
    EXPECT_EQ(db.user_version(), 6);
    auto ids = db.rows("SELECT id FROM spends");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);
    // Each migrated spend gets its own 32-digit lowercase hex id, and the two ids must differ.
    for (const auto& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    // The added dirty columns take their default of 1, so every migrated row waits to be pushed.
    EXPECT_EQ(db.rows("SELECT at || ' ' || secs || ' ' || dirty FROM spends ORDER BY at"),
              (std::vector<std::string>{"100 30 1", "200 40 1"}));
    EXPECT_EQ(db.one("SELECT dirty FROM sessions"), "1");
    // With a rules row present, migration adds rules_dirty=1 and rules_updated_at=0, and the
    // history row below takes that 0 as its time.
    EXPECT_EQ(db.rows("SELECT key || '=' || value FROM settings ORDER BY key"),
              (std::vector<std::string>{"rules=" + std::string(rules_text), "rules_dirty=1", "rules_updated_at=0"}));
    EXPECT_EQ(db.rows("SELECT at || ' ' || rules FROM rule_history"),
              (std::vector<std::string>{"0 " + std::string(rules_text)}));
}

TEST(LedgerOpen, MigratesVersion1WithoutRulesAddsNoRuleSettings) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    // Schema only, with no rows: rule settings and a history row are added only when a rules
    // setting exists.
    RawDb(path).exec(schema_v1);
    ASSERT_TRUE(Ledger::open(path));
    RawDb db(path);
    EXPECT_EQ(db.one("SELECT count(*) FROM settings"), "0");
    EXPECT_EQ(db.one("SELECT count(*) FROM rule_history"), "0");
}

TEST(LedgerOpen, Version3HistoryRowTakesTheRulesUpdateTime) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    {
        RawDb db(path);
        db.exec(schema_v1);
        db.exec(schema_v2_extra);
        db.exec(schema_v3_extra);
        // This file already has rules_updated_at and rules_dirty=0, so the migration must reuse
        // both rather than write 0 and 1.
        db.exec("INSERT INTO settings VALUES ('rules', '" + std::string(rules_text) + "'), "
                "('rules_updated_at', '1765000000123'), ('rules_dirty', '0');");
    }
    ASSERT_TRUE(Ledger::open(path));
    RawDb db(path);
    // The history row's time comes from the stored rules_updated_at, not from zero.
    EXPECT_EQ(db.rows("SELECT at || ' ' || rules FROM rule_history"),
              (std::vector<std::string>{"1765000000123 " + std::string(rules_text)}));
    EXPECT_EQ(db.one("SELECT value FROM settings WHERE key = 'rules_dirty'"), "0");
}

TEST(LedgerOpen, Version5LosesOnlyTheSyncCursor) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    {
        RawDb db(path);
        db.exec(schema_v1);
        db.exec(schema_v2_extra);
        db.exec(schema_v3_extra);
        db.exec(schema_v5_extra);
        // sync_cursor is the one setting the step to version 6 removes; plan and waits must
        // survive unchanged.
        db.exec("INSERT INTO settings VALUES ('sync_cursor', '42'), ('plan', 'season_pass'), ('waits', '[]');");
    }
    ASSERT_TRUE(Ledger::open(path));
    RawDb db(path);
    EXPECT_EQ(db.user_version(), 6);
    EXPECT_EQ(db.rows("SELECT key || '=' || value FROM settings ORDER BY key"),
              (std::vector<std::string>{"plan=season_pass", "waits=[]"}));
}

TEST(LedgerOpen, LaterSchemaIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    std::vector<std::string> before;
    {
        RawDb db(path);
        // A version above 6 holding a table the ledger does not know.
        db.exec("PRAGMA journal_mode = WAL; CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept');"
                "PRAGMA user_version = 7;");
        before = db.dump();
    }
    // Open still succeeds, and neither the version nor the dump changes.
    ASSERT_TRUE(Ledger::open(path));
    RawDb db(path);
    EXPECT_EQ(db.user_version(), 7);
    EXPECT_EQ(db.dump(), before);
}

TEST(LedgerOpen, FailedMigrationStepKeepsTheOldVersionAndContents) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    std::vector<std::string> before;
    {
        RawDb db(path);
        db.exec(schema_v1);
        db.exec(schema_v2_extra);
        // A table by the name the next step creates makes that step fail.
        db.exec("CREATE TABLE labels (k TEXT); INSERT INTO spends VALUES (5, 6, 'abc', 1);");
        before = db.dump();
    }
    // The v3 step runs into the existing labels table and fails. The failure is reported as
    // Sqlite, and the file stays at version 2 with the extra spends row, so a step and its version
    // change are kept together or not at all.
    auto ledger = Ledger::open(path);
    ASSERT_FALSE(ledger);
    EXPECT_EQ(ledger.error().kind(), ledger::Error::Kind::Sqlite);
    RawDb db(path);
    EXPECT_EQ(db.user_version(), 2);
    EXPECT_EQ(db.dump(), before);
}

TEST(LedgerOpen, BadPathsFailWithSqliteAndCreateNothing) {
    TempDir dir;
    const std::string clean = dir.file("ledger.sqlite");
    // std::string("\0x", 2) keeps the embedded NUL character; open must fail before any file is
    // made, leaving the directory empty.
    auto nul = Ledger::open(clean + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), ledger::Error::Kind::Sqlite);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A parent directory that does not exist is not created; the open fails as Sqlite.
    auto missing_dir = Ledger::open(dir.file("no/such/folder/ledger.sqlite"));
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().kind(), ledger::Error::Kind::Sqlite);
}

TEST(LedgerOpen, CorruptFileFailsWithSqlite) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    {
        std::ofstream out(path, std::ios::binary);
        // 8192 copies of one byte and no SQLite header, so the file cannot be read as a database.
        std::string junk(8192, '\x5a');
        out << junk;
    }
    auto ledger = Ledger::open(path);
    ASSERT_FALSE(ledger);
    EXPECT_EQ(ledger.error().kind(), ledger::Error::Kind::Sqlite);
    // rfind from position 0 checks that the message begins with the ledger's Sqlite prefix.
    EXPECT_EQ(ledger.error().message().rfind("the reading ledger could not be read or saved: ", 0), 0u);
}

TEST(LedgerOpen, UriPathsAreTakenAsUris) {
    TempDir dir;
    const std::string path = dir.file("ledger.sqlite");
    // With the file: prefix the path is read as a URI. mode=rwc lets it create the file, and the
    // query is not part of the name, so the plain path ends up holding a version 6 ledger.
    ASSERT_TRUE(Ledger::open("file:" + path + "?mode=rwc"));
    EXPECT_EQ(RawDb(path).user_version(), 6);
}

}  // namespace
}  // namespace tollwick
