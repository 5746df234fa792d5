// Reads and writes test databases through the SQLite C API directly, so the tests
// check the files with SQLite itself rather than through the ledger's own layer.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tollwick::testing {

class RawDb {
public:
    explicit RawDb(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            ADD_FAILURE() << "SQL failed: " << (msg ? msg : "?") << "\n" << sql;
        }
        sqlite3_free(msg);
    }

    // Every row of a query, each column as text ("NULL" for null), joined with '|'.
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_) << "\n" << sql;
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += '|';
                const unsigned char* t = sqlite3_column_text(st, i);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }

    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? std::string("<no row>") : r.front();
    }

    std::int64_t user_version() { return std::stoll(one("PRAGMA user_version")); }

    // The schema and every row of every table, for before-and-after comparisons.
    std::vector<std::string> dump() {
        std::vector<std::string> out = rows("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
                                            "ORDER BY type, name");
        out.push_back("user_version " + std::to_string(user_version()));
        for (const std::string& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            for (const std::string& row : rows("SELECT * FROM \"" + table + "\" ORDER BY 1")) {
                out.push_back(table + ": " + row);
            }
        }
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace tollwick::testing
