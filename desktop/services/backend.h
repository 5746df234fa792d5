// The backend configuration: the addresses and keys of the outside services, built
// into the program and chosen once per process by TOLLWICK_BACKEND.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tollwick {

struct Backend {
    std::string clerk_url;      // authentication service
    std::string convex_url;     // sync backend
    std::string posthog_token;  // analytics project token
};

struct PostHog {
    std::string host;
};

struct BackendConfig {
    Backend backend;
    PostHog posthog;
    std::string name;  // "dev" or "prod"
};

namespace backend {

// The classifier's gateway, the same for both deployments. Fixed at build time.
std::string_view gateway_url();

// Reads a configuration text and selects the entry for the given value of
// TOLLWICK_BACKEND (null when unset). Only "dev" exactly selects development.
Result<BackendConfig, std::string> parse(std::string_view text, const char* env_value);

// The built-in configuration; a text that does not read stops the program.
BackendConfig load();

// The process-wide configuration, built by whichever thread asks first.
const BackendConfig& config();

}  // namespace backend
}  // namespace tollwick
