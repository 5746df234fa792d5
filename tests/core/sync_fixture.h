// A ledger file for the sync tests, with a second connection to look at it and to
// write rows the way other parts of the program (or a damaged file) would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/ledger.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick::testing {

struct SyncLedger {
    TempDir dir;
    std::string path = dir.file("ledger.sqlite");
    std::shared_ptr<Ledger> ledger = open(path);
    RawDb raw{path};

    static std::shared_ptr<Ledger> open(const std::string& path) {
        auto l = Ledger::open(path);
        EXPECT_TRUE(l) << (l ? "" : l.error().message());
        return l ? *l : nullptr;
    }

    Push begin() {
        auto p = ledger->begin_sync();
        EXPECT_TRUE(p) << (p ? "" : p.error().message());
        return p ? *p : Push{};
    }

    void setting(const std::string& key, const std::string& value) {
        raw.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('" + key + "', '" + value + "')");
    }
    std::string setting(const std::string& key) { return raw.one("SELECT value FROM settings WHERE key = '" + key + "'"); }

    void session(const std::string& id, std::int64_t started_at, std::int64_t secs, const std::string& verdict,
                 int dirty = 1) {
        raw.exec("INSERT OR REPLACE INTO sessions (id, source, device, started_at, active_secs, verdict, dirty) "
                 "VALUES ('" + id + "', 'app:book', 'mac-1', " + std::to_string(started_at) + ", " +
                 std::to_string(secs) + ", '" + verdict + "', " + std::to_string(dirty) + ")");
    }
    // "secs|verdict|dirty" of one session, or "<no row>".
    std::string session_state(const std::string& id) {
        return raw.one("SELECT active_secs, verdict, dirty FROM sessions WHERE id = '" + id + "'");
    }
};

// A pull with the four required members; tests add or replace the rest.
inline json::Value pull(std::int64_t cursor = 1, bool more = false) {
    return json::Value{{"cursor", cursor}, {"more", more}, {"sessions", json::Value::array()},
                       {"spends", json::Value::array()}};
}

inline std::string success(const json::Value& value) {
    return json::write(json::Value{{"status", "success"}, {"value", value}});
}

inline json::Value wire_session(const std::string& id, std::int64_t started_at, std::int64_t secs,
                                const std::string& verdict) {
    return json::Value{{"id", id},       {"source", "app:book"}, {"device", "mac-2"}, {"startedAt", started_at},
                       {"activeSecs", secs}, {"verdict", verdict}};
}

}  // namespace tollwick::testing
