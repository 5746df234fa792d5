/*
 * Converts ledger rows into session, spend, pass and rule-history records, and implements the
 * ledger's record-writing methods along with the pass, plan and label logic. The row readers check
 * each column's storage type, so a bad value fails the read instead of reaching a fare. `load_all`
 * streams each session row as a view to a callback while the mutex is held; the owning overload
 * and `load_readings` are built on that callback. Pass grants count passes from every device in a
 * rolling 604800-second window inside one immediate transaction. Labels are validated, trimmed and
 * cut to 100 characters before the mutex is taken.
 */
#include "core/records.h"

#include <limits>

#include "core/ledger.h"

namespace tollwick {

namespace ledger {

// Columns are read by position, so the SELECT must list id, source, device, started_at,
// active_secs and verdict in that order. The returned views point into the statement and become
// invalid on its next step.
sqlite::Res<SessionView> session_view(const sqlite::Stmt& st) {
    auto id = st.checked_view(0);
    if (!id) return err(std::move(id).error());
    auto source = st.checked_view(1);
    if (!source) return err(std::move(source).error());
    auto device = st.checked_view(2);
    if (!device) return err(std::move(device).error());
    auto started_at = st.checked_i64(3);
    if (!started_at) return err(std::move(started_at).error());
    auto active_secs = st.u32(4);
    if (!active_secs) return err(std::move(active_secs).error());
    auto verdict = st.checked_view(5);
    if (!verdict) return err(std::move(verdict).error());
    return SessionView{*id, *source, *device, *started_at, *active_secs, verdict_from_text(*verdict)};
}

// Copies each text into an owned string, so the Session remains valid after the statement steps on
// or is finalized.
Session SessionView::session() const {
    return Session{std::string(id), std::string(source), std::string(device), started_at, active_secs, verdict};
}

sqlite::Res<Session> session_row(const sqlite::Stmt& st) {
    auto v = session_view(st);
    if (!v) return err(std::move(v).error());
    return v->session();
}

sqlite::Res<Spend> spend_row(const sqlite::Stmt& st) {
    auto at = st.checked_i64(0);
    if (!at) return err(std::move(at).error());
    auto secs = st.u32(1);
    if (!secs) return err(std::move(secs).error());
    return Spend{*at, *secs};
}

sqlite::Res<std::int64_t> pass_time_row(const sqlite::Stmt& st) { return st.checked_i64(0); }

sqlite::Res<RuleHistoryRow> rule_history_row(const sqlite::Stmt& st) {
    auto at = st.checked_i64(0);
    if (!at) return err(std::move(at).error());
    auto rules = st.checked_view(1);
    if (!rules) return err(std::move(rules).error());
    return RuleHistoryRow{*at, std::string(*rules)};
}

Res<Records> load_readings(Ledger& ledger, std::int64_t now, std::vector<Reading>& readings) {
    // The callback form fills no sessions in the returned Records, and only the matching readings
    // are added to `readings`. Rows that were already pushed stay in `readings` even if a later
    // read fails.
    return ledger.load_all([&](const SessionView& v) {
        if (counts_as_reading(v.verdict) && v.started_at <= now) readings.push_back(v.reading());
    });
}

}  // namespace ledger

std::vector<Reading> readings_of(const std::vector<Session>& sessions) {
    std::vector<Reading> out;
    out.reserve(sessions.size());
    // Keeps only the fields the fare uses and drops id, source and device.
    for (const Session& s : sessions) out.push_back(Reading{s.started_at, s.active_secs, s.verdict});
    return out;
}

namespace {

constexpr std::int64_t pass_week_secs = 604800;
constexpr std::uint32_t passes_per_week = 2;

// Passes of every device started in the rolling week up to now: now - 604800 < t <= now.
std::uint32_t passes_used(const std::vector<std::int64_t>& starts, std::int64_t now) {
    std::uint32_t used = 0;
    for (std::int64_t t : starts) {
        // `t <= now` ensures the difference is not negative, and unsigned subtraction avoids
        // signed overflow when the two times are far apart. Example: with now = 1000000, t =
        // 395201 gives 604799 and counts, t = 395200 gives 604800 and does not, and any t after
        // now does not count.
        if (t <= now && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(t) < pass_week_secs) ++used;
    }
    return used;
}

bool valid_label_key(std::string_view key) {
    // Limited to 256 bytes, not characters, and the key must name an app or a device.
    if (key.size() > 256) return false;
    return key.starts_with("app:") || key.starts_with("device:");
}

// One character of a UTF-8 text: its code point (none for a byte that starts no valid
// sequence, which then counts as a character of its own) and its length in bytes.
struct Char {
    std::optional<char32_t> code;
    std::size_t size;
};

Char next_char(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return {b, 1};
    // Bytes 0x80–0xC1 (continuations and overlong starts) and 0xF5 and above get n = 0 and count
    // as a single invalid byte.
    std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    // A sequence cut short by the end of the text is also reported as one invalid byte, so the
    // caller always makes progress.
    if (n == 0 || i + n > s.size()) return {std::nullopt, 1};
    // Keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4. Example: C3
    // A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, with size 2.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {std::nullopt, 1};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return {c, n};
}

// The Unicode White_Space property.
bool is_white(std::optional<char32_t> c) {
    // An undecodable byte is never white space, so it is kept by trimming.
    if (!c) return false;
    char32_t v = *c;
    return (v >= 0x09 && v <= 0x0D) || v == 0x20 || v == 0x85 || v == 0xA0 || v == 0x1680 ||
           (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F || v == 0x205F || v == 0x3000;
}

// Trims white space at both ends, then keeps the first `max_chars` characters.
std::string_view trim_and_cut(std::string_view name, std::size_t max_chars) {
    std::size_t begin = 0, end = 0;
    bool started = false;
    // `begin` marks the first non-white character and `end` the byte just after the last one. A
    // name made only of white space leaves both at 0 and yields an empty view.
    for (std::size_t i = 0; i < name.size();) {
        Char c = next_char(name, i);
        if (!is_white(c.code)) {
            if (!started) begin = i;
            started = true;
            end = i + c.size;
        }
        i += c.size;
    }
    std::string_view trimmed = name.substr(begin, end - begin);
    std::size_t i = 0;
    // Counting characters instead of bytes means the cut never splits a multi-byte sequence. Each
    // invalid byte counts as one character. Example: "  ab  " is trimmed to "ab", and the
    // 100-character cap leaves it as it is.
    for (std::size_t count = 0; i < trimmed.size() && count < max_chars; ++count) i += next_char(trimmed, i).size;
    return trimmed.substr(0, i);
}

}  // namespace

ledger::Res<void> Ledger::record(const Session& s) {
    std::lock_guard lock(mutex_);
    // REPLACE overwrites every column and sets dirty back to 1, so re-recording a session pushes
    // it again even if nothing changed.
    auto r = db_.run("INSERT OR REPLACE INTO sessions (id, source, device, started_at, active_secs, verdict, dirty) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)",
                     s.id, s.source, s.device, s.started_at, s.active_secs, verdict_text(s.verdict));
    if (!r) return err(std::move(r).error());
    return {};
}

ledger::Res<void> Ledger::record_spend(std::int64_t at, std::uint32_t secs) {
    std::lock_guard lock(mutex_);
    // Each call gets a fresh random id, so two identical spends are stored as two separate rows.
    auto r = db_.run("INSERT INTO spends (id, at, secs, dirty) VALUES (lower(hex(randomblob(16))), ?1, ?2, 1)", at,
                     secs);
    if (!r) return err(std::move(r).error());
    return {};
}

ledger::Res<bool> Ledger::spend_pass(bool season_pass, std::int64_t now) {
    std::lock_guard lock(mutex_);
    // Immediate, so another connection cannot grant a pass between our count and our insert.
    auto txn = sqlite::Txn::begin(db_, "BEGIN IMMEDIATE");
    if (!txn) return err(std::move(txn).error());
    auto starts = ledger::pass_times(db_);
    if (!starts) return err(std::move(starts).error());
    // Single fare is refused only after the pass times have been read. Passes synced in from other
    // devices count towards the two.
    if (!season_pass || passes_used(*starts, now) >= passes_per_week) return false;  // rolled back by txn
    auto r = db_.run("INSERT INTO passes (id, at, dirty) VALUES (lower(hex(randomblob(16))), ?1, 1)", now);
    if (!r) return err(std::move(r).error());
    if (auto c = txn->commit(); !c) return err(std::move(c).error());
    return true;
}

ledger::Res<std::uint32_t> Ledger::passes_left(bool season_pass, std::int64_t now) {
    std::lock_guard lock(mutex_);
    auto starts = ledger::pass_times(db_);
    if (!starts) return err(std::move(starts).error());
    // The pass read happens first, so a database failure is reported even on Single fare.
    if (!season_pass) return std::uint32_t{0};
    std::uint32_t used = passes_used(*starts, now);
    // Synced passes can push `used` above 2, and the comparison keeps the unsigned subtraction
    // from wrapping.
    return used >= passes_per_week ? 0 : passes_per_week - used;
}

ledger::Res<bool> Ledger::plan() {
    std::lock_guard lock(mutex_);
    auto value = ledger::get_setting(db_, "plan");
    if (!value) return err(std::move(value).error());
    // A missing setting or any text other than "season_pass" means Single fare.
    return *value == "season_pass";
}

ledger::Res<void> Ledger::set_plan(bool season_pass) {
    std::lock_guard lock(mutex_);
    return ledger::set_setting(db_, "plan", season_pass ? "season_pass" : "single_fare");
}

ledger::Res<std::optional<std::string>> Ledger::label(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto st = db_.query("SELECT name FROM labels WHERE key = ?1", key);
    if (!st) return err(std::move(st).error());
    auto row = st->step();
    if (!row) return err(std::move(row).error());
    if (!*row) return std::optional<std::string>{};
    auto name = st->checked_view(0);
    if (!name) return err(std::move(name).error());
    return std::optional<std::string>{std::string(*name)};
}

ledger::Res<void> Ledger::set_label(std::string_view key, std::string_view name) {
    // Validation and cutting happen before the lock, so rejected input never touches the mutex or
    // the database. What is stored is the trimmed name of at most 100 characters.
    if (!valid_label_key(key)) return {};
    std::string_view cut = trim_and_cut(name, 100);
    if (cut.empty()) return {};
    std::lock_guard lock(mutex_);
    // An identical name leaves the row alone, so an unchanged label is not pushed again.
    auto r = db_.run("INSERT INTO labels (key, name, dirty) VALUES (?1, ?2, 1) "
                     "ON CONFLICT(key) DO UPDATE SET name = excluded.name, dirty = 1 "
                     "WHERE labels.name IS NOT excluded.name",
                     key, cut);
    if (!r) return err(std::move(r).error());
    return {};
}

// Each session view is copied into an owned Session during the call, because the view becomes
// invalid once the statement steps.
ledger::Res<ledger::Records> Ledger::load_all() {
    std::vector<Session> sessions;
    auto out = load_all([&](const ledger::SessionView& v) { sessions.push_back(v.session()); });
    if (!out) return out;
    out->sessions = std::move(sessions);
    return out;
}

ledger::Res<ledger::Records> Ledger::load_all(const std::function<void(const ledger::SessionView&)>& each) {
    // `rules()` is itself a ledger method that takes the same non-recursive mutex, so it has to
    // run before the lock below.
    auto current = rules();
    if (!current) return err(std::move(current).error());
    ledger::Records out{*current, {}, {}};

    std::lock_guard lock(mutex_);
    auto sessions = db_.prepare("SELECT id, source, device, started_at, active_secs, verdict FROM sessions");
    if (!sessions) return err(std::move(sessions).error());
    for (;;) {
        auto row = sessions->step();
        if (!row) return err(std::move(row).error());
        if (!*row) break;
        auto view = ledger::session_view(*sessions);
        if (!view) return err(std::move(view).error());
        // `each` runs under the mutex while the row's views are still valid. A failure on a later
        // row returns after earlier rows have already been delivered.
        each(*view);
    }
    // Spends are read after all sessions, in the same hold of the mutex.
    auto spends = db_.prepare("SELECT at, secs FROM spends");
    if (!spends) return err(std::move(spends).error());
    auto spend_rows = ledger::read_rows(*spends, ledger::spend_row);
    if (!spend_rows) return err(std::move(spend_rows).error());
    out.spends = std::move(*spend_rows);
    return out;
}

}  // namespace tollwick
