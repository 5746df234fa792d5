/*
 * Tests for Ledger, the SQLite store behind classification. Lookup order runs from corrections to
 * cached answers to the built-in list. remember picks the key an answer is stored under and
 * relabels sessions, and correct relabels sessions for a key. Database failures come back as
 * errors. The fixture opens a real ledger in a temporary directory plus a second raw connection to
 * the same file, so tests seed rows and read tables directly. Each row comes back as one
 * "|"-joined string in a fixed order.
 */
#include <gtest/gtest.h>

#include "core/ledger.h"
#include "support/raw_db.h"
#include "support/temp_dir.h"

namespace tollwick {
namespace {

using testing::RawDb;
using testing::TempDir;

// Members initialise in declaration order: the directory exists before the path is taken, and the
// ledger opens the file before the raw connection does.
struct Fixture {
    TempDir dir;
    std::string path = dir.file("ledger.sqlite");
    std::shared_ptr<Ledger> ledger = *Ledger::open(path);
    RawDb raw{path};

    // corrected 1 marks a user correction and 0 a cached answer. The verdict text is stored
    // exactly as given, so a test can write a value Ledger would not.
    void verdict_row(const std::string& key, int corrected, const std::string& verdict) {
        raw.exec("INSERT OR REPLACE INTO verdicts (key, corrected, verdict) VALUES ('" + key + "', " +
                 std::to_string(corrected) + ", '" + verdict + "')");
    }
    // A synced session (dirty 0), so the tests can see which ones a change marks.
    void session(const std::string& id, const std::string& source, const std::string& verdict) {
        // Every seeded session has the same device, start time and 60 active seconds; only id,
        // source and verdict vary.
        raw.exec("INSERT INTO sessions (id, source, device, started_at, active_secs, verdict, dirty) VALUES ('" + id +
                 "', '" + source + "', 'mac-1', 1000, 60, '" + verdict + "', 0)");
    }
    std::vector<std::string> sessions() { return raw.rows("SELECT id, verdict, dirty FROM sessions ORDER BY id"); }
    std::vector<std::string> verdicts() {
        return raw.rows("SELECT key, corrected, verdict FROM verdicts ORDER BY key, corrected");
    }

    // The result becomes one short string: the error message, "no keys", "ask" with the request
    // JSON, or the verdict followed by its origin.
    std::string lookup(const Subject& s) {
        auto r = ledger->lookup(s);
        if (!r) return "error " + r.error().message();
        if (std::holds_alternative<Lookup::NoKeys>(r->result)) return "no keys";
        if (const auto* ask = std::get_if<Lookup::Ask>(&r->result)) return "ask " + json::write(ask->request);
        const auto& k = std::get<Lookup::Known>(r->result);
        // The array is indexed by the origin's integer value, so it must follow the enum's order.
        const char* origin[] = {"corrected", "cached", "built-in"};
        return std::string(verdict_text(k.verdict)) + " " + origin[static_cast<int>(k.origin)];
    }
};

Subject page(std::string url) { return Subject{Subject::Page{std::move(url), "Title", "Text"}}; }
Subject app(std::string id) { return Subject{Subject::App{std::move(id), "Name", std::nullopt, Platform::Macos}}; }
// Confidence, reason and model are fixed; the tests vary only verdict and scope.
Answer answer(Verdict v, Scope s) { return Answer{v, s, 0.9, "why", "model"}; }

TEST(ClassifyLedger, PagePrecedence) {
    Fixture f;
    const Subject docs = page("https://www.example.org/docs/?q=1");
    // With nothing stored and the host not on the built-in list, lookup asks. The request carries
    // the normalised url, which keeps the www and drops the query.
    EXPECT_EQ(f.lookup(docs),
              R"(ask {"kind":"page","text":"Text","title":"Title","url":"https://www.example.org/docs/"})");
    EXPECT_EQ(f.lookup(page("https://m.youtube.com/watch")), "leisure built-in");
    EXPECT_EQ(f.lookup(page("ftp://example.org/")), "no keys");

    // Each row beats the ones set before it.
    f.verdict_row("site:example.org", 0, "leisure");
    EXPECT_EQ(f.lookup(docs), "leisure cached");
    f.verdict_row("page:https://example.org/docs", 0, "learning");
    EXPECT_EQ(f.lookup(docs), "learning cached");
    f.verdict_row("site:example.org", 1, "leisure");
    EXPECT_EQ(f.lookup(docs), "leisure corrected");
    f.verdict_row("page:https://example.org/docs", 1, "learning");
    EXPECT_EQ(f.lookup(docs), "learning corrected");

    // A remembered answer outranks the built-in list, and a stored unknown ends the search.
    f.verdict_row("site:youtube.com", 0, "learning");
    EXPECT_EQ(f.lookup(page("https://www.youtube.com/")), "learning cached");
    f.verdict_row("page:https://example.net/other", 0, "unknown");
    EXPECT_EQ(f.lookup(page("https://example.net/other/")), "unknown cached");
    // The stored text "Learning" is not a recognised verdict, so it reads as unknown, but still
    // with the correction's origin.
    f.verdict_row("page:https://example.net/odd", 1, "Learning");
    EXPECT_EQ(f.lookup(page("https://example.net/odd")), "unknown corrected");
}

TEST(ClassifyLedger, AppPrecedence) {
    Fixture f;
    // An app is never on the built-in list, even under a listed host's name.
    EXPECT_EQ(f.lookup(app("youtube.com")),
              R"(ask {"app_id":"youtube.com","app_name":"Name","kind":"app","platform":"macos","window_title":null})");
    ASSERT_TRUE(f.ledger->remember(app("com.example.reader"), answer(Verdict::Leisure, Scope::App)));
    EXPECT_EQ(f.lookup(app("com.example.reader")), "leisure cached");
    // correct takes a key string, not a Subject.
    ASSERT_TRUE(f.ledger->correct("app:com.example.reader", Verdict::Learning));
    EXPECT_EQ(f.lookup(app("com.example.reader")), "learning corrected");
    // A later answer is still stored, but the correction stays in force.
    ASSERT_TRUE(f.ledger->remember(app("com.example.reader"), answer(Verdict::Leisure, Scope::App)));
    EXPECT_EQ(f.lookup(app("com.example.reader")), "learning corrected");
    // The cached row and the correction live side by side under corrected 0 and 1.
    EXPECT_EQ(f.verdicts(), (std::vector<std::string>{"app:com.example.reader|0|leisure",
                                                      "app:com.example.reader|1|learning"}));
}

TEST(ClassifyLedger, RememberChoosesTheKeyAndRelabelsOnlyUnknownSessionsOfTheSource) {
    Fixture f;
    // Sessions a and c share one page but differ in verdict, b is another page of the same site,
    // and d is an app.
    f.session("a", "page:https://example.org/a", "unknown");
    f.session("b", "page:https://example.org/b", "unknown");
    f.session("c", "page:https://example.org/a", "learning");
    f.session("d", "app:com.example.reader", "unknown");

    // Leisure for the whole site is stored for the site; only this page's sessions change.
    ASSERT_TRUE(f.ledger->remember(page("https://www.example.org/a/"), answer(Verdict::Leisure, Scope::Site)));
    EXPECT_EQ(f.verdicts(), std::vector<std::string>{"site:example.org|0|leisure"});
    EXPECT_EQ(f.sessions(), (std::vector<std::string>{"a|leisure|1", "b|unknown|0", "c|learning|0", "d|unknown|0"}));
    EXPECT_EQ(f.lookup(page("https://example.org/b")), "leisure cached");

    // Learning for the whole site holds for this page only; so does an app scope on a page.
    ASSERT_TRUE(f.ledger->remember(page("https://example.org/b"), answer(Verdict::Learning, Scope::Site)));
    ASSERT_TRUE(f.ledger->remember(page("https://example.org/c"), answer(Verdict::Leisure, Scope::App)));
    EXPECT_EQ(f.verdicts(), (std::vector<std::string>{"page:https://example.org/b|0|learning",
                                                      "page:https://example.org/c|0|leisure",
                                                      "site:example.org|0|leisure"}));
    EXPECT_EQ(f.sessions(), (std::vector<std::string>{"a|leisure|1", "b|learning|1", "c|learning|0", "d|unknown|0"}));

    // For an app, page scope still stores under the app key and relabels its unknown session d.
    ASSERT_TRUE(f.ledger->remember(app("com.example.reader"), answer(Verdict::Learning, Scope::Page)));
    EXPECT_EQ(f.sessions().back(), "d|learning|1");

    // No keys: nothing stored, and no failure.
    auto before = f.raw.dump();
    // about:blank has no keys, so remember succeeds without touching any table.
    ASSERT_TRUE(f.ledger->remember(page("about:blank"), answer(Verdict::Leisure, Scope::Site)));
    EXPECT_EQ(f.raw.dump(), before);
}

TEST(ClassifyLedger, CorrectingASiteRelabelsItsPagesOnBothSchemes) {
    Fixture f;
    f.session("1", "page:https://example.org/a", "unknown");
    f.session("2", "page:http://example.org/", "learning");
    f.session("3", "page:https://example.org/b", "leisure");
    f.session("4", "page:https://sub.example.org/a", "unknown");
    f.session("5", "page:https://example.org.evil/a", "unknown");
    f.session("6", "page:https://example.org", "unknown");
    f.session("7", "site:example.org", "unknown");

    // The site correction relabels pages on this exact host under both schemes, and overrides the
    // earlier learning label of session 2, unlike remember. It leaves alone a subdomain (4), a
    // longer host (5), the bare-host source without a path (6) and the site key itself (7).
    ASSERT_TRUE(f.ledger->correct("site:example.org", Verdict::Leisure));
    EXPECT_EQ(f.verdicts(), std::vector<std::string>{"site:example.org|1|leisure"});
    // Sessions that already carry the verdict are not marked for sending again.
    EXPECT_EQ(f.sessions(), (std::vector<std::string>{"1|leisure|1", "2|leisure|1", "3|leisure|0", "4|unknown|0",
                                                      "5|unknown|0", "6|unknown|0", "7|unknown|0"}));
    // A page never seen before inherits the site's correction.
    EXPECT_EQ(f.lookup(page("https://example.org/new")), "leisure corrected");
}

TEST(ClassifyLedger, CorrectingOtherKeysRelabelsThatSourceOnly) {
    Fixture f;
    f.session("1", "app:com.example.reader", "unknown");
    f.session("2", "app:com.example.reader", "learning");
    f.session("3", "app:com.example.reader2", "unknown");
    f.session("4", "page:https://example.org/a", "leisure");

    // Matching is on the exact source: reader2 is untouched, and session 2 already reads learning,
    // so it stays clean.
    ASSERT_TRUE(f.ledger->correct("app:com.example.reader", Verdict::Learning));
    // Correcting to unknown also relabels a session that had a verdict.
    ASSERT_TRUE(f.ledger->correct("page:https://example.org/a", Verdict::Unknown));
    EXPECT_EQ(f.sessions(), (std::vector<std::string>{"1|learning|1", "2|learning|0", "3|unknown|0", "4|unknown|1"}));

    // A key with no sessions only gains its correction row; any text is taken as a key.
    auto before = f.sessions();
    // The key's single quotes are stored as given; the raw check doubles them to write an SQL
    // literal.
    ASSERT_TRUE(f.ledger->correct("app:nobody's ' key", Verdict::Leisure));
    EXPECT_EQ(f.sessions(), before);
    EXPECT_EQ(f.raw.one("SELECT verdict FROM verdicts WHERE key = 'app:nobody''s '' key' AND corrected = 1"),
              "leisure");
}

TEST(ClassifyLedger, DatabaseFailuresAreReturnedAndAStoredAnswerSurvivesAFailedRelabel) {
    Fixture f;
    // Without the sessions table, the relabel step after storing an answer fails.
    f.raw.exec("DROP TABLE sessions");
    auto remembered = f.ledger->remember(app("com.example.reader"), answer(Verdict::Learning, Scope::App));
    ASSERT_FALSE(remembered);
    EXPECT_EQ(remembered.error().kind(), ledger::Error::Kind::Sqlite);
    // The answer row was written before the relabel failed and is still there.
    EXPECT_EQ(f.verdicts(), std::vector<std::string>{"app:com.example.reader|0|learning"});
    auto corrected = f.ledger->correct("site:example.org", Verdict::Leisure);
    ASSERT_FALSE(corrected);
    EXPECT_EQ(f.verdicts().back(), "site:example.org|1|leisure");

    // With the verdicts table gone, even a plain lookup fails, and its message starts with the
    // ledger's error text.
    f.raw.exec("DROP TABLE verdicts");
    EXPECT_EQ(f.lookup(app("com.example.reader")).rfind("error the reading ledger could not be read or saved: ", 0), 0u);
    // A page without keys never reaches the database.
    EXPECT_EQ(f.lookup(page("not a url")), "no keys");
}

}  // namespace
}  // namespace tollwick
