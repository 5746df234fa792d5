// A sync reply merged into a ledger that has rows of its own waiting to be sent; the
// ledger must stay readable whatever the backend sent.
#include <memory>
#include <string>

#include <sqlite3.h>

#include "core/ledger.h"
#include "core/utf8.h"
#include "fuzz.h"

using namespace tollwick;

namespace {

// One in-memory ledger for the whole run, emptied through a second connection and
// seeded again for every input: opening a ledger each time would cost most of the run.
constexpr const char* uri = "file:tollwick-merge-fuzz?mode=memory&cache=shared";
const std::string damaged_id = "app:caf\xE9@d@1700000500";
const std::string repaired_id = "app:caf\xEF\xBF\xBD@d@1700000500";

Ledger& seeded() {
    static const std::shared_ptr<Ledger> ledger = [] {
        auto opened = Ledger::open(uri);
        fuzz::check(bool(opened), "an in-memory ledger opens");
        return *opened;
    }();
    static sqlite3* raw = [] {
        sqlite3* db = nullptr;
        fuzz::check(sqlite3_open_v2(uri, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) == SQLITE_OK,
                    "a second connection opens");
        return db;
    }();
    fuzz::check(sqlite3_exec(raw,
                             "DELETE FROM sessions; DELETE FROM spends; DELETE FROM passes; DELETE FROM labels; "
                             "DELETE FROM settings; DELETE FROM rule_history; DELETE FROM verdicts;",
                             nullptr, nullptr, nullptr) == SQLITE_OK,
                "the ledger empties");
    Ledger& l = *ledger;
    fuzz::check(bool(l.record(Session{"app:a@d@1700000000", "app:a", "d", 1'700'000'000, 600, Verdict::Learning})),
                "a session is recorded");
    // A session an older version kept under an id that is not UTF-8, beside its repaired twin.
    fuzz::check(bool(l.record(Session{damaged_id, "app:caf\xE9", "d", 1'700'000'500, 900, Verdict::Leisure})),
                "a damaged session is recorded");
    fuzz::check(bool(l.record(Session{repaired_id, "app:caf\xEF\xBF\xBD", "d", 1'700'000'500, 300, Verdict::Leisure})),
                "its twin is recorded");
    fuzz::check(bool(l.record_spend(1'700'000'100, 30)), "a spend is recorded");
    fuzz::check(bool(l.set_label("app:a", "Reader")), "a label is set");
    fuzz::check(bool(l.set_rules(Rules{Mode::Bank{60, true}})), "rules are set");
    fuzz::check(bool(l.set_plan(true)), "the plan is set");
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Ledger* ledger = &seeded();
    auto push = ledger->begin_sync();
    fuzz::check(bool(push), "the first push reads");
    auto merged = ledger->finish_sync(*push, fuzz::text(data, size));
    if (!merged) {
        fuzz::check(merged.error().kind() != ledger::Error::Kind::Sqlite, "a bad reply is refused, not a storage failure");
        return 0;
    }

    // Every session is kept once, under an id that is UTF-8, and the damaged one's reading is not lost.
    auto records = ledger->load_all();
    fuzz::check(bool(records), "the sessions read");
    bool twin_holds_it = false;
    for (const Session& s : records->sessions) {
        fuzz::check(utf8::valid(s.id) == s.id, "no session id is left that is not UTF-8");
        if (s.id == repaired_id) twin_holds_it = s.active_secs >= 900;
    }
    fuzz::check(twin_holds_it, "the repaired session keeps the damaged copy's seconds");

    const Today today{1'700'000'000 - 1'700'000'000 % 86'400, 600, 3};
    const std::int64_t now = today.day_start + 36'000;
    fuzz::check(bool(ledger->begin_sync()), "the next push reads");
    fuzz::check(bool(ledger->rules()), "the rules read");
    fuzz::check(bool(ledger->status(today, now)), "the fare reads");
    std::vector<std::int64_t> days;
    for (int i = 6; i >= 0; --i) days.push_back(today.day_start - i * 86'400);
    fuzz::check(bool(ledger->week(days, now)), "the week reads");
    fuzz::check(bool(ledger->season(days, now)), "the season reads");
    fuzz::check(bool(ledger->passes_left(true, now)), "the passes read");
    return 0;
}
