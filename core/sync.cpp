#include "core/sync.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/ledger.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/schedule.h"
#include "core/utf8.h"

namespace tollwick {
namespace sync {
namespace {

using json::JsonError;
using json::Node;
using Decoded = Result<void, JsonError>;

// A double in plain decimal: the fewest significant digits that read back as the same
// value, placed without an exponent (1e16 is a 1 and sixteen zeros).
std::string plain(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (ec != std::errc()) return std::to_string(x);
    std::string_view s(buf, static_cast<std::size_t>(end - buf));  // e.g. "-1.25e+02"
    auto e = s.find('e');
    if (e == std::string_view::npos) return std::string(s);  // inf or nan
    std::string out;
    if (s.front() == '-') {
        out = "-";
        s.remove_prefix(1);
        --e;
    }
    std::string digits;
    for (char c : s.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const long point = std::stol(std::string(s.substr(e + 1))) + 1;  // digits before the decimal point
    const long n = static_cast<long>(digits.size());
    if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point >= n) return out + digits + std::string(static_cast<std::size_t>(point - n), '0');
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

Decoded read(const Node& n, std::string& out);
Decoded read(const Node& n, bool& out);
Decoded read(const Node& n, std::int64_t& out);
Decoded read(const Node& n, std::uint32_t& out);
Decoded read(const Node& n, Verdict& out);
Decoded read(const Node& n, WireSession& out);
Decoded read(const Node& n, WireSpend& out);
Decoded read(const Node& n, WirePass& out);
Decoded read(const Node& n, WireLabel& out);
Decoded read(const Node& n, WireRules& out);
Decoded read(const Node& n, WireWaits& out);
Decoded read(const Node& n, WireClosed& out);
Decoded read(const Node& n, Pull& out);

template <class T>
Decoded read(const Node& n, std::vector<T>& out) {
    auto items = n.elements();
    if (!items) return err(std::move(items).error());
    std::vector<T> list(items->size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto r = read((*items)[i], list[i]); !r) return r;
    }
    out = std::move(list);
    return {};
}

template <class T>
Decoded read(const Node& n, std::optional<T>& out) {
    if (n.value().is_null()) {
        out.reset();
        return {};
    }
    T v;
    if (auto r = read(n, v); !r) return r;
    out = std::move(v);
    return {};
}

// Reads the members of one record in order and keeps the first failure; the members
// after it are not looked at.
class Members {
public:
    explicit Members(const Node& n) : n_(n) {}

    template <class T>
    Members& required(std::string_view key, T& out) {
        if (!failed_) {
            auto f = n_.field(key);
            take(f ? read(*f, out) : Decoded(err(std::move(f).error())));
        }
        return *this;
    }

    // Missing keeps the default; present must decode (a null list is a type error).
    template <class T>
    Members& optional(std::string_view key, T& out) {
        if (!failed_) {
            auto f = n_.find(key);
            if (!f) take(err(std::move(f).error()));
            else if (*f) take(read(**f, out));
        }
        return *this;
    }

    Decoded done() { return std::move(result_); }

private:
    void take(Decoded r) {
        if (!r) {
            failed_ = true;
            result_ = std::move(r);
        }
    }

    const Node& n_;
    bool failed_ = false;
    Decoded result_;
};

Decoded read(const Node& n, std::string& out) {
    auto s = n.string();
    if (!s) return err(std::move(s).error());
    out = std::move(*s);
    return {};
}

Decoded read(const Node& n, bool& out) {
    auto b = n.boolean();
    if (!b) return err(std::move(b).error());
    out = *b;
    return {};
}

Decoded read(const Node& n, std::int64_t& out) {
    auto v = whole_i64(n);
    if (!v) return err(std::move(v).error());
    out = *v;
    return {};
}

Decoded read(const Node& n, std::uint32_t& out) {
    auto v = whole_u32(n);
    if (!v) return err(std::move(v).error());
    out = *v;
    return {};
}

Decoded read(const Node& n, Verdict& out) {
    auto v = verdict_from_json(n);
    if (!v) return err(std::move(v).error());
    out = *v;
    return {};
}

Decoded read(const Node& n, WireSession& out) {
    return Members(n)
        .required("id", out.id)
        .required("source", out.source)
        .required("device", out.device)
        .required("startedAt", out.started_at)
        .required("activeSecs", out.active_secs)
        .required("verdict", out.verdict)
        .done();
}

Decoded read(const Node& n, WireSpend& out) {
    return Members(n).required("id", out.id).required("at", out.at).required("secs", out.secs).done();
}

Decoded read(const Node& n, WirePass& out) {
    return Members(n).required("id", out.id).required("at", out.at).done();
}

Decoded read(const Node& n, WireLabel& out) {
    return Members(n).required("key", out.key).required("name", out.name).done();
}

Decoded read(const Node& n, WireRules& out) {
    return Members(n).required("rules", out.rules).required("updatedAt", out.updated_at).done();
}

Decoded read(const Node& n, WireWaits& out) {
    return Members(n).required("sites", out.sites).required("updatedAt", out.updated_at).done();
}

Decoded read(const Node& n, WireClosed& out) {
    return Members(n).required("windows", out.windows).required("updatedAt", out.updated_at).done();
}

Decoded read(const Node& n, Pull& out) {
    // "rules", "waits" and "closed" may be missing or null; "passes" and "labels" only missing.
    return Members(n)
        .required("cursor", out.cursor)
        .required("more", out.more)
        .required("sessions", out.sessions)
        .required("spends", out.spends)
        .optional("passes", out.passes)
        .optional("rules", out.rules)
        .optional("waits", out.waits)
        .optional("closed", out.closed)
        .optional("labels", out.labels)
        .done();
}

}  // namespace

Result<std::int64_t, JsonError> whole_i64(const Node& node) {
    const json::Value& v = node.value();
    if (!v.is_number()) return err(node.fail("invalid type: " + node.describe() + ", expected i64"));
    // Integer literals beyond 2^53 round to the nearest double first, like any other number.
    const double x = v.get<double>();
    if (!(std::fabs(x) <= 9007199254740992.0) || std::trunc(x) != x) {
        return err(node.fail(plain(x) + " is not a whole number"));
    }
    return static_cast<std::int64_t>(x);
}

Result<std::uint32_t, JsonError> whole_u32(const Node& node) {
    auto n = whole_i64(node);
    if (!n) return err(std::move(n).error());
    if (*n < 0 || *n > 4294967295) return err(node.fail(std::to_string(*n) + " is out of range"));
    return static_cast<std::uint32_t>(*n);
}

Result<Pull, JsonError> decode_pull(const Node& node) {
    Pull pull;
    if (auto r = read(node, pull); !r) return err(std::move(r).error());
    return pull;
}

Result<Reply, JsonError> decode_reply(const Node& node) {
    auto status = node.field("status");
    if (!status) return err(std::move(status).error());
    if (!status->value().is_string()) {
        return err(status->fail("invalid type: " + status->describe() + ", expected `success` or `error`"));
    }
    const auto& word = status->value().get_ref<const std::string&>();
    if (word == "success") {
        Reply::Success ok;
        if (auto r = Members(node).required("value", ok.value).done(); !r) return err(std::move(r).error());
        Reply reply;
        reply.outcome = std::move(ok);
        return reply;
    }
    if (word == "error") {
        Reply::Error failed;
        if (auto r = Members(node).required("errorMessage", failed.error_message).done(); !r) {
            return err(std::move(r).error());
        }
        if (auto it = node.value().find("errorData"); it != node.value().end()) failed.error_data = *it;
        Reply reply;
        reply.outcome = std::move(failed);
        return reply;
    }
    return err(status->fail("unknown variant `" + word + "`, expected `success` or `error`"));
}

ledger::Res<Pull> read_reply(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed) return err(ledger::Error::sync_reply(std::move(parsed).error()));
    json::Value& v = *parsed;
    // The error data is taken out of the tree, not copied: copying a value costs stack in
    // proportion to its depth, and a reply may nest millions deep.
    json::Value error_data;
    if (v.is_object()) {
        if (auto it = v.find("errorData"); it != v.end()) error_data = std::move(*it);
    }

    // A call the backend would not run at all comes back as a bare {code, message} object.
    if (v.is_object() && !v.contains("status")) {
        auto code = v.find("code");
        auto message = v.find("message");
        if (code != v.end() && code->is_string() && message != v.end() && message->is_string()) {
            return err(ledger::Error::sync_refused(code->get<std::string>() + ": " + message->get<std::string>()));
        }
    }

    // Decoded without the document: the text has been read, so failures carry no position.
    auto reply = decode_reply(Node(v));
    if (!reply) return err(ledger::Error::sync_reply(std::move(reply).error()));
    if (auto* failed = std::get_if<Reply::Error>(&reply->outcome)) {
        if (error_data.is_string()) return err(ledger::Error::sync_refused(error_data.get<std::string>()));
        return err(ledger::Error::sync_refused(std::move(failed->error_message)));
    }
    return std::move(std::get<Reply::Success>(reply->outcome).value);
}

std::string waits_text(const std::vector<std::string>& sites) { return json::write(json::Value(sites)); }

}  // namespace sync

std::string Push::body() const {
    using json::Value;
    // nlohmann keeps object members in a std::map, so keys come out in byte order.
    Value args = Value::object();
    args["cursor"] = cursor;

    // Texts go out as UTF-8, repaired exactly as `merge` repairs the stored rows, so both
    // agree on the ids the backend keeps.
    Value& out_sessions = args["sessions"] = Value::array();
    for (const WireSession& s : sessions) {
        Value o = Value::object();
        o["activeSecs"] = s.active_secs;
        o["device"] = utf8::valid(s.device);
        o["id"] = utf8::valid(s.id);
        o["source"] = utf8::valid(s.source);
        o["startedAt"] = s.started_at;
        o["verdict"] = std::string(verdict_text(s.verdict));
        out_sessions.push_back(std::move(o));
    }
    Value& out_spends = args["spends"] = Value::array();
    for (const WireSpend& s : spends) {
        Value o = Value::object();
        o["at"] = s.at;
        o["id"] = s.id;
        o["secs"] = s.secs;
        out_spends.push_back(std::move(o));
    }
    Value& out_labels = args["labels"] = Value::array();
    for (const WireLabel& l : labels) {
        Value o = Value::object();
        o["key"] = utf8::valid(l.key);
        o["name"] = utf8::valid(l.name);
        out_labels.push_back(std::move(o));
    }
    // An empty "passes" is left out rather than sent as [].
    if (!passes.empty()) {
        Value& out_passes = args["passes"] = Value::array();
        for (const WirePass& p : passes) {
            Value o = Value::object();
            o["at"] = p.at;
            o["id"] = p.id;
            out_passes.push_back(std::move(o));
        }
    }
    if (rules) {
        args["rules"] = Value::object();
        args["rules"]["rules"] = rules->rules;
        args["rules"]["updatedAt"] = rules->updated_at;
    }
    if (waits) {
        args["waits"] = Value::object();
        args["waits"]["sites"] = waits->sites;
        args["waits"]["updatedAt"] = waits->updated_at;
    }
    if (closed) {
        args["closed"] = Value::object();
        args["closed"]["updatedAt"] = closed->updated_at;
        args["closed"]["windows"] = closed->windows;
    }

    Value call = Value::object();
    call["args"] = std::move(args);
    call["format"] = "json";
    call["path"] = "sync:exchange";
    return json::write(call);
}

namespace {

// Runs one batch query (?1 = the batch limit) and reads each row with `read_row`.
template <class Read>
auto batch(sqlite::Db& db, std::string_view sql, Read read_row) -> decltype(ledger::read_rows(
    std::declval<sqlite::Stmt&>(), read_row)) {
    auto st = db.query(sql, static_cast<std::int64_t>(Push::batch_limit));
    if (!st) return err(std::move(st).error());
    return ledger::read_rows(*st, read_row);
}

bool label_key_ok(std::string_view key) {
    return (key.starts_with("app:") || key.starts_with("device:")) && key.size() <= 256;
}

// The three settings behind each synced value.
struct SyncedKeys {
    std::string_view value, updated_at, dirty;
};
constexpr SyncedKeys rules_keys{"rules", "rules_updated_at", "rules_dirty"};
constexpr SyncedKeys waits_keys{"waits", "waits_updated_at", "waits_dirty"};
constexpr SyncedKeys closed_keys{"closed", "closed_updated_at", "closed_dirty"};

// Clears the flag of a pushed setting whose update time is still the pushed one.
template <class W>
ledger::Res<void> mark_setting_sent(sqlite::Db& db, const std::optional<W>& pushed, SyncedKeys keys) {
    if (!pushed) return {};
    auto local = ledger::setting_i64(db, keys.updated_at);
    if (!local) return err(std::move(local).error());
    if (*local != pushed->updated_at) return {};
    return ledger::set_setting(db, keys.dirty, "0");
}

// Takes the account's value: its text, its update time, and nothing left to send.
ledger::Res<void> accept_setting(sqlite::Db& db, SyncedKeys keys, std::string_view text, std::int64_t updated_at) {
    if (auto r = ledger::set_setting(db, keys.value, text); !r) return r;
    if (auto r = ledger::set_setting(db, keys.updated_at, std::to_string(updated_at)); !r) return r;
    return ledger::set_setting(db, keys.dirty, "0");
}

// Runs one statement for each row, prepared once for the whole batch.
template <class Row, class Run>
ledger::Res<void> each_row(sqlite::Db& db, std::string_view sql, const std::vector<Row>& rows, Run&& run) {
    if (rows.empty()) return {};
    auto st = db.prepare(sql);
    if (!st) return err(std::move(st).error());
    for (const Row& row : rows) {
        if (auto r = run(*st, row); !r) return err(std::move(r).error());
    }
    return {};
}

// One stored copy of a session, with its sent state.
struct SessionCopy {
    Session session;
    bool dirty = false;
};

// Makes the copies of one session (`copies`, under `id` and under damaged ids) one row
// under `id`.
ledger::Res<void> fold_into(sqlite::Db& db, const std::string& id, const std::vector<SessionCopy>& copies) {
    // Among equal seconds an unsent copy goes first (it may hold a verdict not yet
    // sent), then the row already under the repaired id.
    auto rank = [&](const SessionCopy& c) { return std::tuple(c.session.active_secs, c.dirty, c.session.id == id); };
    const SessionCopy& most = *std::max_element(
        copies.begin(), copies.end(), [&](const SessionCopy& a, const SessionCopy& b) { return rank(a) < rank(b); });
    const bool sent = std::any_of(copies.begin(), copies.end(), [&](const SessionCopy& c) {
        return !c.dirty && c.session.active_secs == most.session.active_secs &&
               c.session.verdict == most.session.verdict;
    });
    const Session& s = most.session;
    auto kept = db.run("INSERT OR REPLACE INTO sessions (id, source, device, started_at, active_secs, verdict, dirty)\n"
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       id, utf8::valid(s.source), utf8::valid(s.device), s.started_at, s.active_secs,
                       verdict_text(s.verdict), sent ? 0 : 1);
    if (!kept) return err(std::move(kept).error());
    for (const SessionCopy& c : copies) {
        if (c.session.id == id) continue;
        // A copy goes only once its seconds are in the repaired row.
        auto gone = db.run("DELETE FROM sessions WHERE id = ?1\n"
                           "AND active_secs <= (SELECT active_secs FROM sessions WHERE id = ?2)",
                           c.session.id, id);
        if (!gone) return err(std::move(gone).error());
    }
    return {};
}

// Session ids that an older version stored with bytes that are not UTF-8 go out under
// their repaired ids, so on the backend such a row and the row of its repaired id are one
// session. Here they become that one row: the copy with the most seconds, since reading
// only grows, unsent unless a copy with those seconds and that verdict was sent. Rows
// sent long ago are folded too, so no session counts twice.
ledger::Res<void> fold_damaged_sessions(sqlite::Db& db) {
    // Only the program can tell such bytes apart, so every id is looked at; the ids alone
    // are a quick read, where a pattern match in SQL took as long as the rest of the merge.
    std::map<std::string, std::vector<std::string>> damaged_by_repaired_id;
    {
        auto ids = db.prepare("SELECT id FROM sessions");
        if (!ids) return err(std::move(ids).error());
        for (;;) {
            auto row = ids->step();
            if (!row) return err(std::move(row).error());
            if (!*row) break;
            auto id = ids->checked_view(0);
            if (!id) return err(std::move(id).error());
            if (std::all_of(id->begin(), id->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                continue;
            }
            std::string repaired = utf8::valid(*id);
            if (repaired != *id) damaged_by_repaired_id[std::move(repaired)].emplace_back(*id);
        }
    }
    if (damaged_by_repaired_id.empty()) return {};

    auto read = db.prepare("SELECT id, source, device, started_at, active_secs, verdict, dirty FROM sessions WHERE id = ?1");
    if (!read) return err(std::move(read).error());
    auto copy_of = [&](const std::string& id) -> sqlite::Res<std::vector<SessionCopy>> {
        if (auto r = read->reset(); !r) return err(std::move(r).error());
        if (auto r = read->bind_all(id); !r) return err(std::move(r).error());
        return ledger::read_rows(*read, [](const sqlite::Stmt& row) -> sqlite::Res<SessionCopy> {
            auto s = ledger::session_row(row);
            if (!s) return err(std::move(s).error());
            return SessionCopy{std::move(*s), row.i64(6) != 0};
        });
    };
    for (const auto& [id, damaged_ids] : damaged_by_repaired_id) {
        // The row already under the repaired id, if any, then the damaged ones.
        auto copies = copy_of(id);
        if (!copies) return err(std::move(copies).error());
        for (const std::string& damaged_id : damaged_ids) {
            auto more = copy_of(damaged_id);
            if (!more) return err(std::move(more).error());
            copies->insert(copies->end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
        }
        if (auto r = fold_into(db, id, *copies); !r) return r;
    }
    return {};
}

// Everything of a successful reply that changes the ledger; the caller holds the
// mutex and the transaction.
ledger::Res<void> merge(sqlite::Db& db, const Push& push, const Pull& pull) {
    // Rows changed since the push no longer match and stay dirty for the next round. A row
    // whose id is not UTF-8 went out under its repaired id; marked here, it is folded into
    // that row below.
    auto marked = each_row(db, "UPDATE sessions SET dirty = 0 WHERE id = ?1 AND active_secs = ?2 AND verdict = ?3",
                           push.sessions, [](sqlite::Stmt& st, const WireSession& s) {
                               return st.run_with(s.id, s.active_secs, verdict_text(s.verdict));
                           });
    if (!marked) return marked;
    marked = each_row(db, "UPDATE spends SET dirty = 0 WHERE id = ?1", push.spends,
                      [](sqlite::Stmt& st, const WireSpend& s) { return st.run_with(s.id); });
    if (!marked) return marked;
    marked = each_row(db, "UPDATE passes SET dirty = 0 WHERE id = ?1", push.passes,
                      [](sqlite::Stmt& st, const WirePass& p) { return st.run_with(p.id); });
    if (!marked) return marked;
    std::vector<WireLabel> labels, repaired_labels;
    for (const WireLabel& l : push.labels) {
        (utf8::valid(l.key) == l.key && utf8::valid(l.name) == l.name ? labels : repaired_labels).push_back(l);
    }
    marked = each_row(db, "UPDATE labels SET dirty = 0 WHERE key = ?1 AND name = ?2", labels,
                      [](sqlite::Stmt& st, const WireLabel& l) { return st.run_with(l.key, l.name); });
    if (!marked) return marked;
    // The same for a label whose key is not UTF-8; one with only its name not UTF-8
    // keeps its key and takes the repaired name.
    marked = each_row(db,
                      "INSERT INTO labels (key, name, dirty) SELECT ?3, ?4, 0 FROM labels\n"
                      "WHERE key = ?1 AND name = ?2 AND key != ?3 ON CONFLICT (key) DO NOTHING",
                      repaired_labels, [](sqlite::Stmt& st, const WireLabel& l) {
                          return st.run_with(l.key, l.name, utf8::valid(l.key), utf8::valid(l.name));
                      });
    if (!marked) return marked;
    marked = each_row(db, "DELETE FROM labels WHERE key = ?1 AND name = ?2 AND key != ?3", repaired_labels,
                      [](sqlite::Stmt& st, const WireLabel& l) { return st.run_with(l.key, l.name, utf8::valid(l.key)); });
    if (!marked) return marked;
    marked = each_row(db, "UPDATE labels SET name = ?3, dirty = 0 WHERE key = ?1 AND name = ?2", repaired_labels,
                      [](sqlite::Stmt& st, const WireLabel& l) { return st.run_with(l.key, l.name, utf8::valid(l.name)); });
    if (!marked) return marked;
    if (auto r = mark_setting_sent(db, push.rules, rules_keys); !r) return r;
    if (auto r = mark_setting_sent(db, push.waits, waits_keys); !r) return r;
    if (auto r = mark_setting_sent(db, push.closed, closed_keys); !r) return r;

    // A dirty local session keeps the longer reading and its own verdict unless that is
    // unknown; the conflict branch never touches `dirty`.
    constexpr std::string_view upsert_session =
        "INSERT INTO sessions (id, source, device, started_at, active_secs, verdict, dirty)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)\n"
        "ON CONFLICT (id) DO UPDATE SET\n"
        "    source = excluded.source,\n"
        "    device = excluded.device,\n"
        "    started_at = excluded.started_at,\n"
        "    active_secs = CASE WHEN dirty THEN MAX(active_secs, excluded.active_secs)\n"
        "        ELSE excluded.active_secs END,\n"
        "    verdict = CASE WHEN dirty AND verdict != 'unknown' THEN verdict\n"
        "        ELSE excluded.verdict END";
    auto merged = each_row(db, upsert_session, pull.sessions, [](sqlite::Stmt& st, const WireSession& s) {
        return st.run_with(s.id, s.source, s.device, s.started_at, s.active_secs, verdict_text(s.verdict));
    });
    if (!merged) return merged;
    merged = fold_damaged_sessions(db);
    if (!merged) return merged;
    merged = each_row(db,
                      "INSERT INTO spends (id, at, secs, dirty) VALUES (?1, ?2, ?3, 0)\n"
                      "ON CONFLICT (id) DO UPDATE SET dirty = 0",
                      pull.spends, [](sqlite::Stmt& st, const WireSpend& s) { return st.run_with(s.id, s.at, s.secs); });
    if (!merged) return merged;
    merged = each_row(db,
                      "INSERT INTO passes (id, at, dirty) VALUES (?1, ?2, 0) ON CONFLICT (id) DO UPDATE SET dirty = 0",
                      pull.passes, [](sqlite::Stmt& st, const WirePass& p) { return st.run_with(p.id, p.at); });
    if (!merged) return merged;
    merged = each_row(db,
                      "INSERT INTO labels (key, name, dirty) VALUES (?1, ?2, 0)\n"
                      "ON CONFLICT (key) DO UPDATE SET name = excluded.name WHERE NOT dirty",
                      pull.labels, [](sqlite::Stmt& st, const WireLabel& l) -> sqlite::Res<void> {
                          if (!label_key_ok(l.key)) return {};
                          return st.run_with(l.key, l.name);
                      });
    if (!merged) return merged;

    if (pull.rules) {
        auto dirty = ledger::get_setting(db, rules_keys.dirty);
        if (!dirty) return err(std::move(dirty).error());
        auto local_at = ledger::setting_i64(db, rules_keys.updated_at);
        if (!local_at) return err(std::move(local_at).error());
        // Equal times go to the pull: the backend has seen these rules.
        const bool local_wins = *dirty == "1" && *local_at > pull.rules->updated_at;
        // The history keeps every rules text the account had, readable or not.
        if (auto r = ledger::insert_rule_history(db, pull.rules->updated_at, pull.rules->rules); !r) return r;
        if (!local_wins && rules_from_text(pull.rules->rules)) {
            if (auto r = accept_setting(db, rules_keys, pull.rules->rules, pull.rules->updated_at); !r) return r;
        }
    }

    if (pull.waits) {
        auto local_at = ledger::setting_i64(db, waits_keys.updated_at);
        if (!local_at) return err(std::move(local_at).error());
        // The flag plays no part: the account's newer or equal list replaces unsent local changes.
        if (pull.waits->updated_at >= *local_at) {
            auto r = accept_setting(db, waits_keys, sync::waits_text(pull.waits->sites), pull.waits->updated_at);
            if (!r) return r;
        }
    }

    if (pull.closed) {
        auto local_at = ledger::setting_i64(db, closed_keys.updated_at);
        if (!local_at) return err(std::move(local_at).error());
        if (pull.closed->updated_at >= *local_at && windows_from_text(pull.closed->windows)) {
            auto r = accept_setting(db, closed_keys, pull.closed->windows, pull.closed->updated_at);
            if (!r) return r;
        }
    }

    return ledger::set_setting(db, "sync_cursor", std::to_string(pull.cursor));
}

}  // namespace

ledger::Res<Push> Ledger::begin_sync() {
    std::lock_guard lock(mutex_);
    Push push;

    auto sessions = batch(db_,
                          "SELECT id, source, device, started_at, active_secs, verdict FROM sessions\n"
                          "                 WHERE dirty ORDER BY started_at LIMIT ?1",
                          [](const sqlite::Stmt& st) -> sqlite::Res<WireSession> {
                              auto s = ledger::session_row(st);
                              if (!s) return err(std::move(s).error());
                              return WireSession{std::move(s->id), std::move(s->source), std::move(s->device),
                                                 s->started_at, s->active_secs, s->verdict};
                          });
    if (!sessions) return err(std::move(sessions).error());
    push.sessions = std::move(*sessions);

    auto spends = batch(db_, "SELECT id, at, secs FROM spends WHERE dirty ORDER BY at LIMIT ?1",
                        [](const sqlite::Stmt& st) -> sqlite::Res<WireSpend> {
                            auto id = st.checked_text(0);
                            if (!id) return err(std::move(id).error());
                            auto at = st.checked_i64(1);
                            if (!at) return err(std::move(at).error());
                            auto secs = st.u32(2);
                            if (!secs) return err(std::move(secs).error());
                            return WireSpend{std::move(*id), *at, *secs};
                        });
    if (!spends) return err(std::move(spends).error());
    push.spends = std::move(*spends);

    auto passes = batch(db_, "SELECT id, at FROM passes WHERE dirty ORDER BY at LIMIT ?1",
                        [](const sqlite::Stmt& st) -> sqlite::Res<WirePass> {
                            auto id = st.checked_text(0);
                            if (!id) return err(std::move(id).error());
                            auto at = st.checked_i64(1);
                            if (!at) return err(std::move(at).error());
                            return WirePass{std::move(*id), *at};
                        });
    if (!passes) return err(std::move(passes).error());
    push.passes = std::move(*passes);

    auto rules_dirty = ledger::get_setting(db_, rules_keys.dirty);
    if (!rules_dirty) return err(std::move(rules_dirty).error());
    auto rules = ledger::get_setting(db_, rules_keys.value);
    if (!rules) return err(std::move(rules).error());
    if (*rules_dirty == "1" && *rules) {
        auto at = ledger::setting_i64(db_, rules_keys.updated_at);
        if (!at) return err(std::move(at).error());
        push.rules = WireRules{std::move(**rules), *at};
    }

    auto waits_dirty = ledger::get_setting(db_, waits_keys.dirty);
    if (!waits_dirty) return err(std::move(waits_dirty).error());
    if (*waits_dirty == "1") {
        auto sites = ledger::waits_setting(db_);
        if (!sites) return err(std::move(sites).error());
        auto at = ledger::setting_i64(db_, waits_keys.updated_at);
        if (!at) return err(std::move(at).error());
        push.waits = WireWaits{std::move(*sites), *at};
    }

    auto closed_dirty = ledger::get_setting(db_, closed_keys.dirty);
    if (!closed_dirty) return err(std::move(closed_dirty).error());
    if (*closed_dirty == "1") {
        auto windows = ledger::get_setting(db_, closed_keys.value);
        if (!windows) return err(std::move(windows).error());
        auto at = ledger::setting_i64(db_, closed_keys.updated_at);
        if (!at) return err(std::move(at).error());
        push.closed = WireClosed{windows->value_or("[]"), *at};
    }

    auto labels = batch(db_, "SELECT key, name FROM labels WHERE dirty ORDER BY key LIMIT ?1",
                        [](const sqlite::Stmt& st) -> sqlite::Res<WireLabel> {
                            auto key = st.checked_text(0);
                            if (!key) return err(std::move(key).error());
                            auto name = st.checked_text(1);
                            if (!name) return err(std::move(name).error());
                            return WireLabel{std::move(*key), std::move(*name)};
                        });
    if (!labels) return err(std::move(labels).error());
    push.labels = std::move(*labels);

    auto cursor = ledger::setting_i64(db_, "sync_cursor");
    if (!cursor) return err(std::move(cursor).error());
    push.cursor = *cursor;
    return push;
}

ledger::Res<bool> Ledger::finish_sync(const Push& push, std::string_view reply) {
    // The reply is judged before the mutex is taken; a bad one changes nothing.
    auto pull = sync::read_reply(reply);
    if (!pull) return err(std::move(pull).error());

    std::lock_guard lock(mutex_);
    auto txn = sqlite::Txn::begin(db_, "BEGIN DEFERRED");
    if (!txn) return err(std::move(txn).error());
    if (auto r = merge(db_, push, *pull); !r) return err(std::move(r).error());
    if (auto r = txn->commit(); !r) return err(std::move(r).error());

    // A full batch in any table means more rows may be waiting.
    const bool full = push.sessions.size() == Push::batch_limit || push.spends.size() == Push::batch_limit ||
                      push.passes.size() == Push::batch_limit || push.labels.size() == Push::batch_limit;
    return pull->more || full;
}

}  // namespace tollwick
