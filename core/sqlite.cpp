/*
 * Implements the RAII wrappers over the SQLite C API: Db owns a connection, Stmt owns a prepared
 * statement and keeps its connection for error messages, and Txn owns an open transaction. Every
 * fallible call turns a return code other than OK into a Failure carrying the connection's
 * message, or SQLite's generic text for the code when there is no message. The checked column
 * readers test the storage type, and the ranged ones also the range, before converting, so a value
 * of the wrong kind fails instead of being coerced.
 */
#include "core/sqlite.h"

#include <limits>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/utf8.h"

namespace tollwick::sqlite {

std::string Failure::debug() const {
    // The message passes through utf8::valid and is dumped as a JSON string literal, so quotes and
    // control characters come out escaped.
    return "SqliteFailure(code " + std::to_string(code) + ", " + nlohmann::json(utf8::valid(message)).dump() + ")";
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        // The statement being replaced is finalised before the other's is taken; sqlite3_finalize
        // on a null statement does nothing.
        sqlite3_finalize(s_);
        s_ = o.s_;
        db_ = o.db_;
        // Only the statement pointer is cleared, so the moved-from destructor finalises nothing.
        o.s_ = nullptr;
    }
    return *this;
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

Failure Stmt::failure(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    // An empty connection message falls back to the generic text for rc.
    return Failure{rc, msg && *msg ? msg : sqlite3_errstr(rc)};
}

Res<void> Stmt::bind(int i, std::int64_t v) {
    int rc = sqlite3_bind_int64(s_, i, v);
    if (rc != SQLITE_OK) return err(failure(rc));
    return {};
}

Res<void> Stmt::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement is
    // stepped.
    int rc = sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return err(failure(rc));
    return {};
}

Res<void> Stmt::bind_null(int i) {
    int rc = sqlite3_bind_null(s_, i);
    if (rc != SQLITE_OK) return err(failure(rc));
    return {};
}

Res<bool> Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return err(failure(rc));
}

Res<void> Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return err(std::move(r).error());
        if (!*r) return {};
    }
}

Res<void> Stmt::reset() {
    int rc = sqlite3_reset(s_);
    if (rc != SQLITE_OK) return err(failure(rc));
    return {};
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(s_, col); }

std::string Stmt::text(int col) const {
    const unsigned char* p = sqlite3_column_text(s_, col);
    int n = sqlite3_column_bytes(s_, col);
    // The byte count is read after sqlite3_column_text, so it measures the text form; a NULL
    // column gives an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

namespace {
Failure wrong_type(sqlite3_stmt* s, int col, const char* expected) {
    // Code 0 marks a failure of this layer rather than of the engine.
    return Failure{0, std::string("column ") + sqlite3_column_name(s, col) + " is not " + expected};
}

template <class T>
Res<T> ranged(sqlite3_stmt* s, int col, const char* type_name) {
    if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return err(wrong_type(s, col, "an integer"));
    std::int64_t v = sqlite3_column_int64(s, col);
    // Negatives are rejected before the unsigned comparison; for u8 a stored 256 fails with "holds
    // 256, out of range for an unsigned 8-bit number".
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
        return err(Failure{0, std::string("column ") + sqlite3_column_name(s, col) + " holds " + std::to_string(v) +
                                  ", out of range for " + type_name});
    }
    return static_cast<T>(v);
}
}  // namespace

Res<std::uint32_t> Stmt::u32(int col) const { return ranged<std::uint32_t>(s_, col, "an unsigned 32-bit number"); }
Res<std::uint8_t> Stmt::u8(int col) const { return ranged<std::uint8_t>(s_, col, "an unsigned 8-bit number"); }

Res<std::int64_t> Stmt::checked_i64(int col) const {
    if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) return err(wrong_type(s_, col, "an integer"));
    return i64(col);
}

Res<std::string> Stmt::checked_text(int col) const {
    auto view = checked_view(col);
    if (!view) return err(std::move(view).error());
    return std::string(*view);
}

Res<std::string_view> Stmt::checked_view(int col) const {
    // Only TEXT storage passes; an integer or blob column fails rather than being converted.
    if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return err(wrong_type(s_, col, "a text"));
    const unsigned char* p = sqlite3_column_text(s_, col);
    int n = sqlite3_column_bytes(s_, col);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        // The current connection is closed before the other's is taken; sqlite3_close on null does
        // nothing.
        sqlite3_close(db_);
        db_ = o.db_;
        o.db_ = nullptr;
    }
    return *this;
}

Db::~Db() { sqlite3_close(db_); }

Failure Db::last_failure(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    return Failure{rc, msg && *msg ? msg : sqlite3_errstr(rc)};
}

Res<Db> Db::open(const std::string& path, int flags) {
    // c_str() would end the path at the first NUL and open a different file, so such paths are
    // refused first.
    if (path.find('\0') != std::string::npos) {
        return err(Failure{0, "the path holds a NUL byte"});
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);  // closes the handle on every path, even a failed open
    if (rc != SQLITE_OK) {
        // When SQLite could not even allocate a handle, there is no connection to ask for a
        // message.
        if (!raw) return err(Failure{rc, sqlite3_errstr(rc)});
        return err(db.last_failure(rc));
    }
    return db;
}

Res<void> Db::exec(const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        // The message is copied into the Failure before sqlite3_free releases it.
        Failure f{rc, msg && *msg ? msg : sqlite3_errstr(rc)};
        sqlite3_free(msg);
        return err(std::move(f));
    }
    return {};
}

Res<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    // The length is passed, so the view need not be NUL-terminated.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return err(last_failure(rc));
    }
    // SQL of only white space or comments prepares with OK but yields no statement; it is reported
    // as a failure of this layer.
    if (!s) return err(Failure{0, "the statement is empty"});
    return Stmt(s, db_);
}

// Autocommit being off is SQLite's sign that a transaction is open.
bool Db::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Res<Txn> Txn::begin(Db& db, const char* begin_sql) {
    if (auto r = db.exec(begin_sql); !r) return err(std::move(r).error());
    return Txn(db);
}

void Txn::rollback_if_open() {
    // The check keeps ROLLBACK from running when SQLite already ended the transaction itself; the
    // rollback's own result is dropped, and clearing db_ makes the destructor a no-op afterwards.
    if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
}

Txn::~Txn() { rollback_if_open(); }

Res<void> Txn::commit() {
    // A failed COMMIT can leave the transaction open, and the rollback then ends it; after a
    // successful one nothing is open. COMMIT's result is returned either way.
    auto r = db_->exec("COMMIT");
    rollback_if_open();
    return r;
}

}  // namespace tollwick::sqlite
