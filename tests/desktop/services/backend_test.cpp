/*
 * Tests how backend::parse picks the "dev" or "prod" section of a JSON configuration text from an
 * environment value, which texts it refuses, and that backend::load and backend::config read the
 * built-in file. The sample orders keys differently per section, carries an unknown "extra" member
 * and ends in trailing whitespace, and it must still parse.
 */
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/services/backend.h"

namespace tollwick {
namespace {

const char* sample = R"({
  "dev": {"clerkPublishableKey": "pk_test_x", "clerkUrl": "https://a.dev.test", "convexUrl": "https://b.dev.test",
          "posthogToken": "phc_dev"},
  "prod": {"posthogToken": "phc_prod", "convexUrl": "https://b.test", "extra": [1, {"x": null}],
           "clerkUrl": "https://a.test"},
  "gatewayUrl": "https://g.test",
  "posthog": {"host": "https://p.test"}
}  
)";

TEST(BackendConfig, OnlyExactlyDevSelectsDevelopment) {
    struct Case {
        const char* env;
        const char* name;
    };
    // Only the exact text "dev" selects development. Null, empty, other case, a leading space, a
    // trailing newline and "prod" all fall back to production.
    for (Case c : {Case{nullptr, "prod"}, Case{"", "prod"}, Case{"DEV", "prod"}, Case{" dev", "prod"},
                   Case{"dev\n", "prod"}, Case{"prod", "prod"}, Case{"dev", "dev"}}) {
        auto cfg = backend::parse(sample, c.env);
        ASSERT_TRUE(cfg) << cfg.error();
        EXPECT_EQ(cfg->name, c.name) << (c.env ? c.env : "(unset)");
        // The token differs per section ("phc_dev" against "phc_prod"), so this shows which
        // section was read. The posthog host sits outside both sections and is the same either
        // way.
        EXPECT_EQ(cfg->backend.posthog_token, std::string("phc_") + c.name);
        EXPECT_EQ(cfg->posthog.host, "https://p.test");
    }
    // Dereferencing without a check relies on the loop above having asserted that a null
    // environment parses.
    auto prod = *backend::parse(sample, nullptr);
    EXPECT_EQ(prod.backend.clerk_url, "https://a.test");
    EXPECT_EQ(prod.backend.convex_url, "https://b.test");
}

TEST(BackendConfig, MalformedTextsAreRefused) {
    // In order, these texts lack dev's token, lack prod, lack posthog, give a numeric token,
    // repeat a key, have text after the object, and are not an object.
    const char* bad[] = {
        R"({"dev":{"clerkUrl":"a","convexUrl":"b"},"prod":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"posthog":{"host":"h"}})",
        R"({"dev":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"posthog":{"host":"h"}})",
        R"({"dev":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"prod":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"}})",
        R"({"dev":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"prod":{"clerkUrl":"a","convexUrl":"b","posthogToken":7},"posthog":{"host":"h"}})",
        R"({"dev":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t","posthogToken":"u"},"prod":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"posthog":{"host":"h"}})",
        R"({"dev":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"prod":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"posthog":{"host":"h"}} x)",
        R"([])",
    };
    for (const char* text : bad) {
        auto cfg = backend::parse(text, "dev");
        EXPECT_FALSE(cfg) << text;
    }
    // The gateway member is not read, so the file works without it.
    EXPECT_TRUE(backend::parse(R"({"dev":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},)"
                               R"("prod":{"clerkUrl":"a","convexUrl":"b","posthogToken":"t"},"posthog":{"host":"h"}})",
                               nullptr));
}

TEST(BackendConfig, BuiltInFileReadsAndIsBuiltOnce) {
    // Clearing the variable makes load choose production whatever the calling shell set.
    unsetenv("TOLLWICK_BACKEND");
    EXPECT_EQ(backend::load().name, "prod");
    std::vector<const BackendConfig*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask at once. Equal addresses show that one instance is shared by all of them.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &backend::config(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen.front());
    EXPECT_FALSE(backend::gateway_url().empty());
}

}  // namespace
}  // namespace tollwick
