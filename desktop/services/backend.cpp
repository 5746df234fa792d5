/*
 * Loads the backend configuration built into the program. parse reads its JSON, requires a dev
 * entry, a prod entry and the analytics host, and keeps one entry. config builds that once per
 * process through load.
 */
#include "desktop/services/backend.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/json.h"

namespace tollwick::embedded {
extern const unsigned char backend_json[];
extern const std::size_t backend_json_size;
}  // namespace tollwick::embedded

namespace tollwick::backend {

std::string_view gateway_url() { return TOLLWICK_GATEWAY_URL; }

namespace {

// A missing key and a non-string value both come back as the JSON error.
Result<std::string, json::JsonError> text_at(const json::Node& obj, std::string_view key) {
    auto f = obj.field(key);
    if (!f) return err(std::move(f).error());
    return f->string();
}

Result<Backend, json::JsonError> read_backend(const json::Node& root, std::string_view key) {
    auto node = root.field(key);
    if (!node) return err(std::move(node).error());
    auto clerk = text_at(*node, "clerkUrl");
    if (!clerk) return err(std::move(clerk).error());
    auto convex = text_at(*node, "convexUrl");
    if (!convex) return err(std::move(convex).error());
    auto token = text_at(*node, "posthogToken");
    if (!token) return err(std::move(token).error());
    return Backend{std::move(*clerk), std::move(*convex), std::move(*token)};
}

}  // namespace

Result<BackendConfig, std::string> parse(std::string_view text, const char* env_value) {
    auto doc = json::parse(text);
    if (!doc) return err(doc.error().text());
    const json::Node root = json::Node::root(*doc);
    // Both entries must be complete even though only one is kept, so a broken dev entry also stops
    // a prod start.
    auto dev = read_backend(root, "dev");
    if (!dev) return err(dev.error().text());
    auto prod = read_backend(root, "prod");
    if (!prod) return err(prod.error().text());
    auto posthog = root.field("posthog");
    if (!posthog) return err(posthog.error().text());
    auto host = text_at(*posthog, "host");
    if (!host) return err(host.error().text());

    // Only the exact text dev selects development: "Dev", "" or an unset variable all give prod.
    const bool is_dev = env_value && std::string_view(env_value) == "dev";
    return BackendConfig{is_dev ? std::move(*dev) : std::move(*prod), PostHog{std::move(*host)},
                         is_dev ? "dev" : "prod"};
}

BackendConfig load() {
    // The embedded bytes are read with their stored size, so no terminator is needed.
    std::string_view text(reinterpret_cast<const char*>(embedded::backend_json), embedded::backend_json_size);
    auto cfg = parse(text, std::getenv("TOLLWICK_BACKEND"));
    if (!cfg) {
        std::fprintf(stderr, "config/backend.json names a dev and a prod backend: %s\n", cfg.error().c_str());
        std::exit(1);
    }
    return std::move(*cfg);
}

const BackendConfig& config() {
    static std::once_flag once;
    static const BackendConfig* value = nullptr;
    // call_once makes concurrent first callers wait for a single build. The value is
    // heap-allocated and never freed, so the returned reference stays valid.
    std::call_once(once, [] { value = new BackendConfig(load()); });
    return *value;
}

}  // namespace tollwick::backend
