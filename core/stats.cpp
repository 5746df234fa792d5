/*
 * Builds the reading statistics: a Week of totals, counted days, bank figures and per-source lines
 * over a run of days, and a Season of daily states with the current and best streaks. Both map
 * each counting session to its day by binary search over the ascending day starts through
 * DayIndex. Ledger::week and Ledger::season load the records, run the pure stats functions, and
 * then for the week fill in each source's label, while for the season they supply the parsed rule
 * history so that each day is judged by the rules in force at its end.
 */
#include "core/stats.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "core/ledger.h"

namespace tollwick {

namespace stats {

namespace {

// Clamps to the largest value instead of wrapping, so a huge read total times the rate never comes
// out small.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// A session counts when it is reading and started between the first day start and now,
// on the last day whose start is at or before its own.
struct DayIndex {
    // Held by reference: the vector must outlive the index, be ascending and be non-empty before
    // counts or day_of is called.
    const std::vector<std::int64_t>& starts;
    std::int64_t now;

    bool counts(Verdict verdict, std::int64_t started_at) const {
        // starts.front() needs at least one day; every caller checks day_starts for emptiness
        // first.
        return counts_as_reading(verdict) && started_at >= starts.front() && started_at <= now;
    }

    template <class S>
    std::optional<std::size_t> day_of(const S& s) const {
        if (!counts(s.verdict, s.started_at)) return std::nullopt;
        // upper_bound finds the first start after the session, and the day is the one before it;
        // with starts {0, 86400, 172800}, a session at 100000 gives index 2, so day 1. counts
        // ensured started_at >= front, so the index never falls below 0.
        auto after = std::upper_bound(starts.begin(), starts.end(), s.started_at);
        return static_cast<std::size_t>(after - starts.begin()) - 1;
    }
};

// Sorts in place; the elements past the returned count are left unspecified, and callers clear or
// drop the vector afterwards.
std::size_t count_distinct(std::vector<std::string_view>& texts) {
    std::sort(texts.begin(), texts.end());
    return static_cast<std::size_t>(std::unique(texts.begin(), texts.end()) - texts.begin());
}

std::vector<SourceTotal> source_totals(std::vector<std::pair<const Session*, std::size_t>>& counted,
                                       std::size_t day_count) {
    // Grouped in byte order of source; the stable sort by total below keeps that order for ties.
    std::sort(counted.begin(), counted.end(),
              [](const auto& a, const auto& b) { return a.first->source < b.first->source; });
    std::vector<SourceTotal> out;
    // One flag per day, cleared for each source, so `days` counts the distinct days on which that
    // source counted.
    std::vector<char> day_seen(day_count);
    std::vector<std::string_view> devices;
    // i only advances in the inner loop, which consumes one run of equal sources per pass.
    for (std::size_t i = 0; i < counted.size();) {
        const std::string& source = counted[i].first->source;
        SourceTotal line{source, std::nullopt, 0, 0, 0};
        std::fill(day_seen.begin(), day_seen.end(), 0);
        devices.clear();
        for (; i < counted.size() && counted[i].first->source == source; ++i) {
            const auto& [s, day] = counted[i];
            line.total += s->active_secs;
            if (!day_seen[day]) ++line.days;
            day_seen[day] = 1;
            // Device names are kept as views into the sessions, which outlive this call.
            devices.push_back(s->device);
        }
        line.devices = static_cast<std::uint32_t>(count_distinct(devices));
        out.push_back(std::move(line));
    }
    std::stable_sort(out.begin(), out.end(), [](const SourceTotal& a, const SourceTotal& b) { return a.total > b.total; });
    return out;
}

// `sessions` need hold only those that may count; `all` are every session's readings, for the bank.
Week week_from(const Rules& rules, const std::vector<Session>& sessions, const std::vector<Reading>& all,
               const std::vector<Spend>& spends, const std::vector<std::int64_t>& day_starts, std::int64_t now) {
    Week out;
    // With no days nothing counts, and DayIndex would read the front of an empty vector.
    if (day_starts.empty()) return out;
    const DayIndex index{day_starts, now};

    std::vector<std::pair<const Session*, std::size_t>> counted;
    std::vector<std::uint64_t> per_day(day_starts.size());
    std::vector<std::string_view> devices;
    for (const Session& s : sessions) {
        if (auto day = index.day_of(s)) {
            counted.emplace_back(&s, *day);
            per_day[*day] += s.active_secs;
            out.read_total += s.active_secs;
            devices.push_back(s.device);
        }
    }

    if (const auto* bank = rules.mode.bank()) {
        // Under the bank a day counts when it has any reading; under the daily goal only when it
        // reached the goal.
        out.days_count = static_cast<std::uint32_t>(std::count_if(per_day.begin(), per_day.end(), [](auto r) { return r > 0; }));
        // Fun seconds earned are seconds read times the rate over 60: 1800 s read at a rate of 30
        // gives 900.
        out.earned = saturating_mul(out.read_total, bank->scroll_secs_per_read_minute) / 60;
        for (const Spend& sp : spends) {
            // Spends are summed from the first day start to now, not split into days.
            if (sp.at >= day_starts.front() && sp.at <= now) out.spent += sp.secs;
        }
    } else {
        const std::uint64_t goal = std::uint64_t{rules.mode.daily_goal()->minutes} * 60;
        out.days_count = static_cast<std::uint32_t>(std::count_if(per_day.begin(), per_day.end(), [&](auto r) { return r >= goal; }));
    }
    // The bank is evaluated over all readings, with no passes or closed hours and the last day
    // start as today, so only its bank figure is used; under the daily goal that figure is 0.
    out.bank_now = rules::evaluate(rules, all, spends, {}, {}, Today{day_starts.back(), 0, 0}, now).bank;
    out.sources = source_totals(counted, day_starts.size());
    out.devices = static_cast<std::uint32_t>(count_distinct(devices));
    return out;
}

}  // namespace

Week week(const Rules& rules, const std::vector<Session>& sessions, const std::vector<Spend>& spends,
          const std::vector<std::int64_t>& day_starts, std::int64_t now) {
    return week_from(rules, sessions, readings_of(sessions), spends, day_starts, now);
}

Season season(const Rules& current, const std::vector<std::pair<std::int64_t, Rules>>& history,
              const std::vector<Session>& sessions, const std::vector<std::int64_t>& day_starts, std::int64_t now) {
    return season(current, history, readings_of(sessions), day_starts, now);
}

Season season(const Rules& current, const std::vector<std::pair<std::int64_t, Rules>>& history,
              const std::vector<Reading>& sessions, const std::vector<std::int64_t>& day_starts, std::int64_t now) {
    Season out;
    const std::size_t n = day_starts.size();
    if (n == 0) return out;
    const DayIndex index{day_starts, now};
    std::vector<std::uint64_t> per_day(n);
    for (const Reading& s : sessions) {
        if (auto day = index.day_of(s)) per_day[*day] += s.active_secs;
    }

    // A day is judged by the rules in force at its end; today by those in force now.
    auto rules_of_day = [&](std::size_t k) -> const Rules& {
        if (history.empty()) return current;
        // Day k ends at the next day's start, capped at now + 1 for a day still running; the last
        // day always ends at now + 1. Times are in seconds and history in milliseconds, hence the
        // factor 1000.
        std::int64_t end = k + 1 < n ? std::min(now + 1, day_starts[k + 1]) : now + 1;
        std::int64_t cutoff_ms = end * 1000;
        // history must be ascending by time; the entry before the first one at or after the cutoff
        // is the latest change made before the day ended.
        auto after = std::partition_point(history.begin(), history.end(),
                                          [&](const auto& entry) { return entry.first < cutoff_ms; });
        // A day that ended before the first recorded change takes the earliest entry's rules.
        return after == history.begin() ? history.front().second : std::prev(after)->second;
    };

    out.days.reserve(n);
    std::uint32_t run = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const Rules& rules = rules_of_day(k);
        const auto* goal_mode = rules.mode.daily_goal();
        // Under the minute bank any reading pays the day.
        const std::uint64_t goal = goal_mode ? std::uint64_t{goal_mode->minutes} * 60 : 1;
        // With a 20-minute goal (1200 s): 1500 s read is paid, 600 s is short of goal, and 0 s is
        // none.
        std::uint8_t state = per_day[k] >= goal ? Season::paid : per_day[k] == 0 ? Season::none : Season::short_of_goal;
        out.days.push_back(state);
        // run counts consecutive paid days; best keeps the longest run seen.
        run = state == Season::paid ? run + 1 : 0;
        out.best = std::max(out.best, run);
        if (state == Season::paid) ++out.days_paid;
    }
    // An unpaid today does not break the streak while it is still today.
    std::size_t end = out.days.back() == Season::paid ? n : n - 1;
    while (end > 0 && out.days[end - 1] == Season::paid) {
        --end;
        ++out.streak;
    }
    return out;
}

}  // namespace stats

ledger::Res<Week> Ledger::week(const std::vector<std::int64_t>& day_starts, std::int64_t now) {
    // Only reading that started by now counts anywhere; of that, the bank needs every
    // session's reading and the sources only those in the days, whose texts alone are copied.
    std::vector<Reading> all;
    std::vector<Session> in_days;
    // The index is only consulted after the emptiness check on day_starts below.
    const stats::DayIndex index{day_starts, now};
    auto records = load_all([&](const ledger::SessionView& v) {
        if (!counts_as_reading(v.verdict) || v.started_at > now) return;
        all.push_back(v.reading());
        // Copying a full session only for days in range keeps the source texts out of the copy for
        // all other readings.
        if (!day_starts.empty() && index.counts(v.verdict, v.started_at)) in_days.push_back(v.session());
    });
    if (!records) return err(std::move(records).error());
    Week out = stats::week_from(records->rules, in_days, all, records->spends, day_starts, now);
    for (SourceTotal& line : out.sources) {
        // Labels are looked up one source at a time, and the first failure fails the whole week.
        auto label = this->label(line.source);
        if (!label) return err(std::move(label).error());
        line.label = std::move(*label);
    }
    return out;
}

ledger::Res<Season> Ledger::season(const std::vector<std::int64_t>& day_starts, std::int64_t now) {
    std::vector<Reading> readings;
    auto records = ledger::load_readings(*this, now, readings);
    if (!records) return err(std::move(records).error());
    std::vector<ledger::RuleHistoryRow> rows;
    {
        std::lock_guard lock(mutex_);
        // Ascending order by time is what the partition_point in stats::season relies on.
        auto st = db_.prepare("SELECT at, rules FROM rule_history ORDER BY at ASC");
        if (!st) return err(std::move(st).error());
        auto read = ledger::read_rows(*st, ledger::rule_history_row);
        if (!read) return err(std::move(read).error());
        rows = std::move(*read);
    }
    // A history row that no longer reads is left out; its neighbours decide those days.
    std::vector<std::pair<std::int64_t, Rules>> history;
    for (const auto& row : rows) {
        if (auto parsed = rules_from_text(row.rules)) history.emplace_back(row.at_ms, *parsed);
    }
    return stats::season(records->rules, history, readings, day_starts, now);
}

}  // namespace tollwick
