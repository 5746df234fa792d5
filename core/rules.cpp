#include "core/rules.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/ledger.h"
#include "core/records.h"

namespace tollwick {

std::string rules_to_text(const Rules& rules) {
    if (const auto* bank = rules.mode.bank()) {
        return R"({"mode":{"mode":"bank","scroll_secs_per_read_minute":)" +
               std::to_string(bank->scroll_secs_per_read_minute) +
               R"(,"rollover":)" + (bank->rollover ? "true" : "false") + "}}";
    }
    return R"({"mode":{"mode":"daily_goal","minutes":)" + std::to_string(rules.mode.daily_goal()->minutes) + "}}";
}

Result<Rules, json::JsonError> rules_from_text(std::string_view text) {
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    auto doc = json::parse(text);
    if (!doc) return err(std::move(doc).error());
    auto mode = json::Node::root(*doc).field("mode");
    if (!mode) return err(std::move(mode).error());
    auto tag_node = mode->field("mode");
    if (!tag_node) return err(std::move(tag_node).error());
    auto tag = tag_node->string();
    if (!tag) return err(std::move(tag).error());

    if (*tag == "daily_goal") {
        auto minutes = mode->whole_at("minutes", u32_max, "u32");
        if (!minutes) return err(std::move(minutes).error());
        return Rules{Mode::DailyGoal{static_cast<std::uint32_t>(*minutes)}};
    }
    if (*tag == "bank") {
        auto rate = mode->whole_at("scroll_secs_per_read_minute", u32_max, "u32");
        if (!rate) return err(std::move(rate).error());
        auto rollover_node = mode->field("rollover");
        if (!rollover_node) return err(std::move(rollover_node).error());
        auto rollover = rollover_node->boolean();
        if (!rollover) return err(std::move(rollover).error());
        return Rules{Mode::Bank{static_cast<std::uint32_t>(*rate), *rollover}};
    }
    return err(tag_node->fail("unknown variant `" + *tag + "`, expected `daily_goal` or `bank`"));
}

namespace rules {

namespace {

constexpr std::uint64_t day_secs = 86400;
constexpr std::uint64_t pass_secs = 900;

// Differences are taken unsigned: synced times can be anything, and t - start must not overflow.
bool within(std::int64_t t, std::int64_t start, std::uint64_t length) {
    return t >= start && static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(start) < length;
}

__extension__ typedef __int128 Wide;  // a sum of any number of 64-bit amounts fits

// The bank's balance in sixtieths of a fun second. The events fold in time order, credits
// before debits at the same second and smaller amounts first; a debit larger than the
// balance empties it and the unpaid rest is forgotten, not owed.
//
// Since the balance never goes below 0, where the fold ends is the largest sum of credits
// minus debits over the events after some debit (or over all events), or 0 when every such
// sum is negative. That needs only the debits in order, not every credit sorted among them.
std::uint64_t bank_balance(const Mode::Bank& bank, const std::vector<Reading>& sessions,
                           const std::vector<Spend>& spends, const Today& today, std::int64_t now) {
    auto counts = [&](std::int64_t at) { return at <= now && (bank.rollover || within(at, today.day_start, day_secs)); };
    std::vector<std::pair<std::int64_t, std::uint64_t>> debits;  // (at, sixtieths), in fold order
    for (const Spend& sp : spends) {
        if (counts(sp.at)) debits.emplace_back(sp.at, std::uint64_t{sp.secs} * 60);
    }
    std::sort(debits.begin(), debits.end());
    // credits[p]: the credits that fall after the first p debits and before the others.
    std::vector<Wide> credits(debits.size() + 1);
    for (const Reading& s : sessions) {
        if (!counts_as_reading(s.verdict) || !counts(s.started_at)) continue;
        auto after = std::lower_bound(debits.begin(), debits.end(), s.started_at,
                                      [](const auto& d, std::int64_t at) { return d.first < at; });
        credits[static_cast<std::size_t>(after - debits.begin())] += Wide{s.active_secs} * bank.scroll_secs_per_read_minute;
    }
    Wide best = 0, suffix = 0;
    for (std::size_t p = debits.size();; --p) {
        suffix += credits[p];  // now the events after debit p - 1 (all events once p is 0)
        best = std::max(best, suffix);
        if (p == 0) break;
        suffix -= debits[p - 1].second;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return best > Wide{max} ? max : static_cast<std::uint64_t>(best);
}

}  // namespace

FareStatus evaluate(const Rules& rules, const std::vector<Session>& sessions, const std::vector<Spend>& spends,
                    const std::vector<std::int64_t>& pass_starts, const std::vector<Window>& closed,
                    const Today& today, std::int64_t now) {
    return evaluate(rules, readings_of(sessions), spends, pass_starts, closed, today, now);
}

FareStatus evaluate(const Rules& rules, const std::vector<Reading>& sessions, const std::vector<Spend>& spends,
                    const std::vector<std::int64_t>& pass_starts, const std::vector<Window>& closed,
                    const Today& today, std::int64_t now) {
    FareStatus out;
    for (std::int64_t p : pass_starts) {
        if (within(now, p, pass_secs)) {
            std::int64_t until = p + static_cast<std::int64_t>(pass_secs);
            out.pass_until = out.pass_until ? std::max(*out.pass_until, until) : until;
        }
    }
    out.closed_until = schedule::closed_until(closed, today);
    for (const Reading& s : sessions) {
        if (counts_as_reading(s.verdict) && s.started_at <= now && within(s.started_at, today.day_start, day_secs)) {
            out.read_today += s.active_secs;
        }
    }

    bool due = false;
    if (const auto* goal = rules.mode.daily_goal()) {
        std::uint64_t goal_secs = std::uint64_t{goal->minutes} * 60;
        out.goal_left = goal_secs - std::min(goal_secs, out.read_today);
        due = out.read_today < goal_secs;
    } else {
        std::uint64_t balance = bank_balance(*rules.mode.bank(), sessions, spends, today, now);
        out.bank = balance / 60;
        due = balance < 60;
    }
    out.locked = !out.pass_until && (out.closed_until || due);
    return out;
}

}  // namespace rules

ledger::Res<Rules> Ledger::rules() {
    std::lock_guard lock(mutex_);
    auto text = ledger::get_setting(db_, "rules");
    if (!text) return err(std::move(text).error());
    if (!*text) return Rules{};
    auto parsed = rules_from_text(**text);
    if (!parsed) return err(ledger::Error::rules(std::move(parsed).error()));
    return *parsed;
}

ledger::Res<void> Ledger::set_rules(const Rules& rules) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t at_ms = std::max<std::int64_t>(since_epoch, 0);
    const std::string text = rules_to_text(rules);

    std::lock_guard lock(mutex_);
    auto txn = sqlite::Txn::begin(db_, "BEGIN DEFERRED");
    if (!txn) return err(std::move(txn).error());
    if (auto r = ledger::set_setting(db_, "rules", text); !r) return r;
    if (auto r = ledger::set_setting(db_, "rules_updated_at", std::to_string(at_ms)); !r) return r;
    if (auto r = ledger::set_setting(db_, "rules_dirty", "1"); !r) return r;
    if (auto r = ledger::insert_rule_history(db_, at_ms, text); !r) return r;
    if (auto r = txn->commit(); !r) return err(std::move(r).error());
    return {};
}

ledger::Res<FareStatus> Ledger::status(const Today& today, std::int64_t now) {
    std::vector<Reading> readings;
    auto records = ledger::load_readings(*this, now, readings);
    if (!records) return err(std::move(records).error());
    std::vector<std::int64_t> passes;
    {
        std::lock_guard lock(mutex_);
        auto read = ledger::pass_times(db_);
        if (!read) return err(std::move(read).error());
        passes = std::move(*read);
    }
    auto season_pass = plan();
    if (!season_pass) return err(std::move(season_pass).error());
    // Closed hours belong to Season pass; on Single fare they are not even read.
    std::vector<Window> closed;
    if (*season_pass) {
        auto windows = closed_hours();
        if (!windows) return err(std::move(windows).error());
        closed = std::move(*windows);
    }
    return rules::evaluate(records->rules, readings, records->spends, passes, closed, today, now);
}

}  // namespace tollwick
