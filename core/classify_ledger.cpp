/*
 * Ledger reads and writes verdicts by source key and keeps session labels in step. lookup tries
 * corrections, then remembered answers, each with the page key before the site key, then the
 * built-in list, and only then builds a classifier request. remember files an answer and relabels
 * only sessions still unknown; correct files a person's verdict and relabels every matching
 * session that differs. Each holds mutex_ over its database work.
 */
#include "core/ledger.h"

namespace tollwick {

namespace {

// The stored verdict of a key, of corrections (1) or remembered answers (0).
sqlite::Res<std::optional<Verdict>> stored(sqlite::Db& db, const std::string& key, int corrected) {
    auto st = db.query("SELECT verdict FROM verdicts WHERE key = ?1 AND corrected = ?2", key, corrected);
    if (!st) return err(std::move(st).error());
    auto row = st->step();
    if (!row) return err(std::move(row).error());
    if (!*row) return std::optional<Verdict>{};
    return std::optional<Verdict>{verdict_from_text(st->text(0))};
}

}  // namespace

ledger::Res<Lookup> Ledger::lookup(const Subject& subject) {
    auto keys = classify::keys(subject);
    if (!keys) return Lookup{Lookup::NoKeys{}};

    std::lock_guard lock(mutex_);
    // Corrections come first, so a person's verdict on the site outranks a remembered answer for
    // the exact page.
    for (int corrected : {1, 0}) {
        for (const std::string& key : keys->keys) {
            auto found = stored(db_, key, corrected);
            if (!found) return err(std::move(found).error());
            if (*found) return Lookup{Lookup::Known{**found, corrected ? Origin::Corrected : Origin::Cached}};
        }
    }
    if (auto builtin = classify::known(keys->page)) return Lookup{Lookup::Known{*builtin, Origin::BuiltIn}};
    return Lookup{Lookup::Ask{classify::request(subject, keys->page)}};
}

ledger::Res<void> Ledger::remember(const Subject& subject, const Answer& answer) {
    auto keys = classify::keys(subject);
    if (!keys) return {};
    // Only a leisure verdict is taken for the whole site; others hold for this page.
    bool whole_site = keys->page && answer.applies_to == Scope::Site && answer.verdict == Verdict::Leisure;
    // keys[1], the site key, exists only for a page, and the keys->page test above holds before it
    // is read.
    const std::string& key = whole_site ? keys->keys[1] : keys->keys[0];
    const std::string_view text = verdict_text(answer.verdict);

    std::lock_guard lock(mutex_);
    if (auto r = db_.run("INSERT OR REPLACE INTO verdicts (key, corrected, verdict) VALUES (?1, 0, ?2)", key, text);
        !r) {
        return err(std::move(r).error());
    }
    // Sessions are matched by keys[0] even when the verdict was filed under the site key, and only
    // unknown ones change, so a label set by a correction stays.
    if (auto r = db_.run("UPDATE sessions SET verdict = ?1, dirty = 1 WHERE verdict = 'unknown' AND source = ?2", text,
                         keys->keys[0]);
        !r) {
        return err(std::move(r).error());
    }
    return {};
}

ledger::Res<void> Ledger::correct(std::string_view key, Verdict verdict) {
    const std::string_view text = verdict_text(verdict);
    std::lock_guard lock(mutex_);
    if (auto r = db_.run("INSERT OR REPLACE INTO verdicts (key, corrected, verdict) VALUES (?1, 1, ?2)", key, text);
        !r) {
        return err(std::move(r).error());
    }
    sqlite::Res<void> relabel;
    if (key.substr(0, 5) == "site:") {
        // The pages of this host on either scheme; not those of its subdomains.
        std::string_view host = key.substr(5);
        // The trailing slash keeps a key like site:example.com from matching pages of
        // example.com.au.
        std::string https = "page:https://" + std::string(host) + "/";
        std::string http = "page:http://" + std::string(host) + "/";
        // Rows already holding the verdict are left alone, so they are not marked dirty again.
        relabel = db_.run("UPDATE sessions SET verdict = ?1, dirty = 1 WHERE verdict != ?1 AND "
                          "(substr(source, 1, length(?2)) = ?2 OR substr(source, 1, length(?3)) = ?3)",
                          text, https, http);
    } else {
        relabel = db_.run("UPDATE sessions SET verdict = ?1, dirty = 1 WHERE source = ?2 AND verdict != ?1", text, key);
    }
    if (!relabel) return err(std::move(relabel).error());
    return {};
}

}  // namespace tollwick
