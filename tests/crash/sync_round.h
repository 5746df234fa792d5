// One device's sync against the backend over HTTP, as the worker's rounds do it, built
// from the ledger's own exchange: push the unsent rows, merge the reply.
#pragma once

#include <chrono>
#include <string>

#include "core/http.h"
#include "core/ledger.h"

namespace tollwick::testing {

// Rounds until the ledger reports nothing more, at most `rounds` of them (the worker's
// 50 by default). False on any failure, and when rows are still left after the last.
inline bool sync_rounds(Ledger& ledger, const std::string& backend_url, const std::string& token,
                        int rounds = 50) {
    http::Client client(http::Options{std::chrono::seconds(10), false});
    for (int round = 0; round < rounds; ++round) {
        auto push = ledger.begin_sync();
        if (!push) return false;
        auto sent = client.post(backend_url + "/api/mutation", {{"Authorization", "Bearer " + token}},
                                http::Body{push->body(), "application/json"});
        if (!sent || !sent->body) return false;
        auto more = ledger.finish_sync(*push, *sent->body);
        if (!more) return false;
        if (!*more) return true;
    }
    return false;
}

}  // namespace tollwick::testing
