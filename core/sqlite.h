// Thin RAII wrappers over the SQLite C API: a statement finalises and a transaction
// rolls back when it goes out of scope, so no early return leaks either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tollwick::sqlite {

// A failure of the engine (code != 0, with its message) or of the layer around it (code 0).
struct Failure {
    int code = 0;
    std::string message;

    std::string debug() const;
};

template <class T>
using Res = Result<T, Failure>;

class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
    Stmt(Stmt&& o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }
    Stmt& operator=(Stmt&& o) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    // Parameters are numbered from 1, as ?1, ?2, ... in the SQL.
    Res<void> bind(int i, std::int64_t v);
    Res<void> bind(int i, std::string_view v);
    Res<void> bind_null(int i);
    template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
    Res<void> bind(int i, I v) {
        return bind(i, static_cast<std::int64_t>(v));
    }
    Res<void> bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Res<void> bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    // Binds ?1, ?2, ... in order: integers as 64-bit integers, texts as text.
    template <class... A>
    Res<void> bind_all(const A&... args) {
        int i = 0;
        Res<void> bound;
        // Stops binding at the first failure.
        ((bound ? (bound = bind(++i, args), 0) : 0), ...);
        return bound;
    }

    // Steps once: true when a row is ready, false when the statement is done.
    Res<bool> step();
    // Steps to the end, ignoring any rows.
    Res<void> run();
    Res<void> reset();
    // Resets, binds ?1, ?2, ... in order and steps to the end: one prepared statement
    // serves every row of a batch.
    template <class... A>
    Res<void> run_with(const A&... args) {
        if (auto r = reset(); !r) return r;
        if (auto r = bind_all(args...); !r) return r;
        return run();
    }

    bool is_null(int col) const;
    std::int64_t i64(int col) const;
    std::string text(int col) const;
    Res<std::uint32_t> u32(int col) const;
    Res<std::uint8_t> u8(int col) const;
    // Like i64 and text, but a value of another storage type fails instead of converting.
    // The view is the statement's own memory, valid until the next step.
    Res<std::int64_t> checked_i64(int col) const;
    Res<std::string> checked_text(int col) const;
    Res<std::string_view> checked_view(int col) const;

private:
    Failure failure(int rc) const;

    sqlite3_stmt* s_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Db {
public:
    Db() = default;
    Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Db& operator=(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    static Res<Db> open(const std::string& path, int flags);

    Res<void> exec(const char* sql);
    Res<Stmt> prepare(std::string_view sql);
    // Prepares and binds ?1, ?2, ... in order: integers as 64-bit integers, texts as text.
    template <class... A>
    Res<Stmt> query(std::string_view sql, const A&... args);
    // Prepares, binds and steps to the end.
    template <class... A>
    Res<void> run(std::string_view sql, const A&... args);
    bool in_transaction() const;
    sqlite3* raw() const { return db_; }

    Failure last_failure(int rc) const;

private:
    explicit Db(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// One transaction: `commit` ends it; leaving the scope without a commit rolls back.
// A failed commit also rolls back; a failed rollback is ignored.
class Txn {
public:
    static Res<Txn> begin(Db& db, const char* begin_sql);
    Txn(Txn&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    Txn& operator=(Txn&&) = delete;
    ~Txn();

    Res<void> commit();

private:
    explicit Txn(Db& db) : db_(&db) {}
    void rollback_if_open();
    Db* db_;
};

template <class... A>
Res<Stmt> Db::query(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return st;
    if (auto bound = st->bind_all(args...); !bound) return err(std::move(bound).error());
    return st;
}

template <class... A>
Res<void> Db::run(std::string_view sql, const A&... args) {
    auto st = query(sql, args...);
    if (!st) return err(std::move(st).error());
    return st->run();
}

}  // namespace tollwick::sqlite
