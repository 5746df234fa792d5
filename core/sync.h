// The sync exchange with the backend: the records both directions carry, the push
// body and the strict reading of a reply. The ledger side (`Ledger::begin_sync`,
// `Ledger::finish_sync`) lives in sync.cpp as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/verdict.h"

namespace tollwick {

struct WireSession {
    std::string id;
    std::string source;
    std::string device;
    std::int64_t started_at = 0;
    std::uint32_t active_secs = 0;
    Verdict verdict = Verdict::Unknown;

    bool operator==(const WireSession&) const = default;
};

struct WireSpend {
    std::string id;
    std::int64_t at = 0;
    std::uint32_t secs = 0;

    bool operator==(const WireSpend&) const = default;
};

struct WirePass {
    std::string id;
    std::int64_t at = 0;

    bool operator==(const WirePass&) const = default;
};

struct WireLabel {
    std::string key;
    std::string name;

    bool operator==(const WireLabel&) const = default;
};

struct WireRules {
    std::string rules;  // the rules text, carried as it is
    std::int64_t updated_at = 0;  // Unix milliseconds

    bool operator==(const WireRules&) const = default;
};

struct WireWaits {
    std::vector<std::string> sites;
    std::int64_t updated_at = 0;  // the backend's own clock; only compared and sent back

    bool operator==(const WireWaits&) const = default;
};

struct WireClosed {
    std::string windows;  // the closed-hours text, carried as it is
    std::int64_t updated_at = 0;  // the backend's own clock; only compared and sent back

    bool operator==(const WireClosed&) const = default;
};

// What one successful exchange brings back.
struct Pull {
    std::int64_t cursor = 0;  // opaque; stored and sent back unchanged
    bool more = false;
    std::vector<WireSession> sessions;
    std::vector<WireSpend> spends;
    std::vector<WirePass> passes;
    std::optional<WireRules> rules;
    std::optional<WireWaits> waits;
    std::optional<WireClosed> closed;
    std::vector<WireLabel> labels;
};

// One batch of unsent rows and settings. `Ledger::finish_sync` relies on it holding
// exactly what was sent, so it stays unchanged for the whole round.
struct Push {
    static constexpr std::size_t batch_limit = 500;  // rows per table

    std::vector<WireSession> sessions;
    std::vector<WireSpend> spends;
    std::vector<WirePass> passes;
    std::vector<WireLabel> labels;
    std::optional<WireRules> rules;
    std::optional<WireWaits> waits;
    std::optional<WireClosed> closed;
    std::int64_t cursor = 0;

    // The body of the backend's "sync:exchange" mutation call: compact JSON with the
    // keys sorted at every level and integers in plain decimal.
    std::string body() const;
};

// The envelope of a reply that is not a refusal.
struct Reply {
    struct Success {
        Pull value;
    };
    struct Error {
        std::string error_message;
        json::Value error_data;  // null when missing (a null sent counts as missing)
    };
    std::variant<Success, Error> outcome;
};

namespace sync {

// A JSON number (integer, fraction or exponent form) whose value is whole and at most
// 2^53 in magnitude; the backend's numbers may arrive as doubles.
Result<std::int64_t, json::JsonError> whole_i64(const json::Node& node);
// `whole_i64`, then within 0 to 4294967295.
Result<std::uint32_t, json::JsonError> whole_u32(const json::Node& node);

Result<Pull, json::JsonError> decode_pull(const json::Node& node);
Result<Reply, json::JsonError> decode_reply(const json::Node& node);

// Reads a whole reply text: the pull of a success, or `SyncReply` for an unreadable
// reply and `SyncRefused` for a refusal or the backend's error.
ledger::Res<Pull> read_reply(std::string_view text);

// The stored form of the waiting sites: a compact JSON array of strings.
std::string waits_text(const std::vector<std::string>& sites);

}  // namespace sync
}  // namespace tollwick
