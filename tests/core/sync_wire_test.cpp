#include <string>

#include <gtest/gtest.h>

#include "core/sync.h"
#include "sync_fixture.h"

namespace tollwick {
namespace {

using testing::pull;
using testing::success;
using testing::wire_session;

// The decoded number, or the decoder's message.
template <class F>
std::string decode_number(F decode, const std::string& literal) {
    json::Value v = json::Value::parse(literal);
    auto r = decode(json::Node(v));
    if (!r) {
        EXPECT_FALSE(r.error().position.has_value()) << literal;
        return r.error().message;
    }
    return std::to_string(*r);
}

TEST(SyncWire, WholeI64) {
    const std::pair<std::string, std::string> cases[] = {
        {"5", "5"},
        {"5.0", "5"},
        {"5e0", "5"},
        {"1e3", "1000"},
        {"-0", "0"},
        {"-0.0", "0"},
        {"-42", "-42"},
        {"9007199254740992", "9007199254740992"},
        {"-9007199254740992", "-9007199254740992"},
        {"9.007199254740992e15", "9007199254740992"},
        // Integer literals round to the nearest double before the check.
        {"9007199254740993", "9007199254740992"},
        {"9007199254740994", "9007199254740994 is not a whole number"},
        {"-9007199254740994", "-9007199254740994 is not a whole number"},
        {"1e16", "10000000000000000 is not a whole number"},
        {"9223372036854775807", "9223372036854776000 is not a whole number"},
        {"18446744073709551616", "18446744073709552000 is not a whole number"},
        {"12.5", "12.5 is not a whole number"},
        {"-1.5", "-1.5 is not a whole number"},
        {"0.1", "0.1 is not a whole number"},
        {"1e-7", "0.0000001 is not a whole number"},
        {"-123.456", "-123.456 is not a whole number"},
        {"1.2345e2", "123.45 is not a whole number"},
        {"1e300", "1" + std::string(300, '0') + " is not a whole number"},
        {"\"5\"", "invalid type: string \"5\", expected i64"},
        {"true", "invalid type: boolean `true`, expected i64"},
        {"null", "invalid type: null, expected i64"},
        {"[5]", "invalid type: sequence, expected i64"},
    };
    for (const auto& [literal, want] : cases) {
        EXPECT_EQ(decode_number(sync::whole_i64, literal), want) << literal;
    }
}

TEST(SyncWire, WholeU32) {
    const std::pair<std::string, std::string> cases[] = {
        {"12", "12"},
        {"12.0", "12"},
        {"0", "0"},
        {"4294967295", "4294967295"},
        {"4.294967295e9", "4294967295"},
        {"4294967296", "4294967296 is out of range"},
        {"-1", "-1 is out of range"},
        {"-1.0", "-1 is out of range"},
        {"12.5", "12.5 is not a whole number"},
        {"1e16", "10000000000000000 is not a whole number"},
        {"\"12\"", "invalid type: string \"12\", expected i64"},
    };
    for (const auto& [literal, want] : cases) {
        EXPECT_EQ(decode_number(sync::whole_u32, literal), want) << literal;
    }
}

TEST(SyncWire, PullDecodesWithDefaultsAndIgnoresUnknownMembers) {
    json::Value value = pull(7, true);
    value["sessions"].push_back(wire_session("s1", 9007199254740992, 4294967295, "unknown"));
    value["sessions"][0]["activeSecs"] = 12.0;
    value["sessions"][0]["extra"] = {{"nested", true}};
    value["spends"].push_back({{"id", "a1"}, {"at", -5}, {"secs", 3e1}, {"why", "x"}});
    value["rules"] = nullptr;
    value["future"] = json::Value::array();

    auto got = sync::read_reply(json::write(json::Value{{"status", "success"}, {"value", value}, {"ts", 1}}));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->cursor, 7);
    EXPECT_TRUE(got->more);
    ASSERT_EQ(got->sessions.size(), 1u);
    EXPECT_EQ(got->sessions[0],
              (WireSession{"s1", "app:book", "mac-2", 9007199254740992, 12, Verdict::Unknown}));
    ASSERT_EQ(got->spends.size(), 1u);
    EXPECT_EQ(got->spends[0], (WireSpend{"a1", -5, 30}));
    EXPECT_TRUE(got->passes.empty());
    EXPECT_TRUE(got->labels.empty());
    EXPECT_FALSE(got->rules);
    EXPECT_FALSE(got->waits);
    EXPECT_FALSE(got->closed);

    value["passes"] = json::Value::array({{{"id", "p1"}, {"at", 1.7e9}}});
    value["labels"] = json::Value::array({{{"key", "app:x"}, {"name", "X"}}});
    value["rules"] = {{"rules", "{}"}, {"updatedAt", 5}};
    value["waits"] = {{"sites", {"a.com", "b.com"}}, {"updatedAt", -1}};
    value["closed"] = {{"windows", "[]"}, {"updatedAt", 2}};
    got = sync::read_reply(success(value));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->passes, (std::vector<WirePass>{{"p1", 1700000000}}));
    EXPECT_EQ(got->labels, (std::vector<WireLabel>{{"app:x", "X"}}));
    EXPECT_EQ(got->rules, (WireRules{"{}", 5}));
    EXPECT_EQ(got->waits, (WireWaits{{"a.com", "b.com"}, -1}));
    EXPECT_EQ(got->closed, (WireClosed{"[]", 2}));

    // The value tree keeps the last of a key given twice.
    got = sync::read_reply(R"({"status":"success","value":{"cursor":1,"more":false,"sessions":[],"spends":[],)"
                           R"("cursor":2}})");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->cursor, 2);
}

// Every way a reply can be unreadable or refused, with the exact text shown.
TEST(SyncWire, RepliesThatAreRefusedOrUnreadable) {
    using Kind = ledger::Error::Kind;
    auto with = [](const char* key, json::Value v) {
        json::Value p = pull();
        p[key] = std::move(v);
        return success(p);
    };
    auto without = [](const char* key) {
        json::Value p = pull();
        p.erase(key);
        return success(p);
    };
    auto session_with = [](const char* key, json::Value v) {
        json::Value p = pull();
        json::Value s = wire_session("s", 1, 2, "learning");
        s[key] = std::move(v);
        p["sessions"].push_back(s);
        return success(p);
    };
    const std::string unreadable = "the sync server's reply is unreadable: ";
    struct Case {
        std::string reply;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {R"({"code":"Unauthenticated","message":"Could not verify token"})", Kind::SyncRefused,
         "sync failed: Unauthenticated: Could not verify token"},
        {R"({"code":"BadRequest","message":"","extra":1})", Kind::SyncRefused, "sync failed: BadRequest: "},
        {R"({"code":"x","message":5})", Kind::SyncReply, unreadable + "missing field `status`"},
        {R"({"message":"m"})", Kind::SyncReply, unreadable + "missing field `status`"},
        {R"({"status":"error","errorMessage":"Server Error","errorData":"quota used up"})", Kind::SyncRefused,
         "sync failed: quota used up"},
        {R"({"status":"error","errorMessage":"Server Error","errorData":{"code":1}})", Kind::SyncRefused,
         "sync failed: Server Error"},
        {R"({"status":"error","errorMessage":"Server Error","errorData":7})", Kind::SyncRefused,
         "sync failed: Server Error"},
        {R"({"status":"error","errorMessage":"Server Error","errorData":null})", Kind::SyncRefused,
         "sync failed: Server Error"},
        {R"({"status":"error","errorMessage":"Server Error"})", Kind::SyncRefused, "sync failed: Server Error"},
        {R"({"status":"error","code":"a","message":"b"})", Kind::SyncReply, unreadable + "missing field `errorMessage`"},
        {R"({"status":"error","errorMessage":3})", Kind::SyncReply,
         unreadable + "invalid type: integer `3`, expected a string"},
        {R"({"status":"pending"})", Kind::SyncReply,
         unreadable + "unknown variant `pending`, expected `success` or `error`"},
        {R"({"status":1})", Kind::SyncReply,
         unreadable + "invalid type: integer `1`, expected `success` or `error`"},
        {R"({"status":"success"})", Kind::SyncReply, unreadable + "missing field `value`"},
        {R"({"status":"success","value":null})", Kind::SyncReply, unreadable + "invalid type: null, expected a map"},
        {"[]", Kind::SyncReply, unreadable + "invalid type: sequence, expected a map"},
        {"null", Kind::SyncReply, unreadable + "invalid type: null, expected a map"},
        {"\"ok\"", Kind::SyncReply, unreadable + "invalid type: string \"ok\", expected a map"},
        {with("cursor", "5"), Kind::SyncReply, unreadable + "invalid type: string \"5\", expected i64"},
        {with("cursor", 0.5), Kind::SyncReply, unreadable + "0.5 is not a whole number"},
        {with("more", 1), Kind::SyncReply, unreadable + "invalid type: integer `1`, expected a boolean"},
        {with("more", "true"), Kind::SyncReply, unreadable + "invalid type: string \"true\", expected a boolean"},
        {without("cursor"), Kind::SyncReply, unreadable + "missing field `cursor`"},
        {without("more"), Kind::SyncReply, unreadable + "missing field `more`"},
        {without("sessions"), Kind::SyncReply, unreadable + "missing field `sessions`"},
        {without("spends"), Kind::SyncReply, unreadable + "missing field `spends`"},
        {with("sessions", nullptr), Kind::SyncReply, unreadable + "invalid type: null, expected a sequence"},
        {with("labels", nullptr), Kind::SyncReply, unreadable + "invalid type: null, expected a sequence"},
        {with("passes", nullptr), Kind::SyncReply, unreadable + "invalid type: null, expected a sequence"},
        {with("passes", json::Value::object()), Kind::SyncReply, unreadable + "invalid type: map, expected a sequence"},
        {with("passes", json::Value::array({{{"id", "p"}}})), Kind::SyncReply, unreadable + "missing field `at`"},
        {with("labels", json::Value::array({{{"key", "app:x"}, {"name", 1}}})), Kind::SyncReply,
         unreadable + "invalid type: integer `1`, expected a string"},
        {with("rules", {{"rules", "{}"}}), Kind::SyncReply, unreadable + "missing field `updatedAt`"},
        {with("waits", {{"sites", {"a", 1}}, {"updatedAt", 1}}), Kind::SyncReply,
         unreadable + "invalid type: integer `1`, expected a string"},
        {with("closed", {{"windows", json::Value::array()}, {"updatedAt", 1}}), Kind::SyncReply,
         unreadable + "invalid type: sequence, expected a string"},
        {with("closed", "[]"), Kind::SyncReply, unreadable + "invalid type: string \"[]\", expected a map"},
        {session_with("verdict", "Learning"), Kind::SyncReply,
         unreadable + "unknown variant `Learning`, expected one of `learning`, `leisure`, `unknown`"},
        {session_with("verdict", ""), Kind::SyncReply,
         unreadable + "unknown variant ``, expected one of `learning`, `leisure`, `unknown`"},
        {session_with("activeSecs", 12.5), Kind::SyncReply, unreadable + "12.5 is not a whole number"},
        {session_with("activeSecs", -1), Kind::SyncReply, unreadable + "-1 is out of range"},
        {session_with("activeSecs", 4294967296), Kind::SyncReply, unreadable + "4294967296 is out of range"},
        {session_with("startedAt", 1e16), Kind::SyncReply,
         unreadable + "10000000000000000 is not a whole number"},
        {session_with("id", nullptr), Kind::SyncReply, unreadable + "invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        auto r = sync::read_reply(c.reply);
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(r.error().kind(), c.kind) << c.reply;
        EXPECT_EQ(r.error().message(), c.message) << c.reply;
    }

    // Text that is not JSON names where reading stopped.
    for (const char* text : {"", "<html><body>502 Bad Gateway</body></html>", "{\"status\":\"success\",", "[1] 2"}) {
        auto r = sync::read_reply(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind(), Kind::SyncReply);
        EXPECT_NE(r.error().message().find(" at line 1 column "), std::string::npos) << r.error().message();
    }
}

TEST(SyncWire, DeepAndLargeRepliesAreJudgedWhole) {
    // Nesting costs no more than the value itself, and the envelope check fails cleanly.
    std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    auto r = sync::read_reply(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the sync server's reply is unreadable: invalid type: sequence, expected a map");
    // The same deep value where a refusal carries its data, or beside a pull's members.
    r = sync::read_reply(R"({"status":"error","errorMessage":"Server Error","errorData":)" + deep + "}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sync failed: Server Error");
    json::Value extra = pull();
    extra["extra"] = 0;
    std::string text = success(extra);
    text.replace(text.find("0"), 1, deep);
    EXPECT_TRUE(sync::read_reply(text));

    // A large batch with one bad row at the very end yields no partial pull.
    json::Value p = pull();
    for (int i = 0; i < 20000; ++i) p["sessions"].push_back(wire_session("s" + std::to_string(i), i, i, "leisure"));
    ASSERT_TRUE(sync::read_reply(success(p)));
    p["sessions"].back()["verdict"] = "LEISURE";
    r = sync::read_reply(success(p));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ledger::Error::Kind::SyncReply);
}

TEST(SyncWire, WaitsText) {
    EXPECT_EQ(sync::waits_text({}), "[]");
    EXPECT_EQ(sync::waits_text({"youtube.com", "news.example/\"x\""}), R"(["youtube.com","news.example/\"x\""])");
}

}  // namespace
}  // namespace tollwick
