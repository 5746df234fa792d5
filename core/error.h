// The error of every ledger operation.
#pragma once

#include <string>
#include <variant>

#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace tollwick::ledger {

class Error {
public:
    enum class Kind { Sqlite, Rules, SyncReply, SyncRefused };

    // A database failure converts implicitly, so ledger code can pass one straight on.
    Error(sqlite::Failure f) : kind_(Kind::Sqlite), payload_(std::move(f)) {}
    static Error sqlite(sqlite::Failure f) { return Error(std::move(f)); }
    static Error rules(json::JsonError e) { return Error(Kind::Rules, std::move(e)); }
    static Error sync_reply(json::JsonError e) { return Error(Kind::SyncReply, std::move(e)); }
    static Error sync_refused(std::string text) { return Error(Kind::SyncRefused, std::move(text)); }

    Kind kind() const { return kind_; }
    // The text shown to the person.
    std::string message() const;
    // The variant name and its payload, for start-up messages.
    std::string debug() const;

    const sqlite::Failure* sqlite_failure() const { return std::get_if<sqlite::Failure>(&payload_); }
    const json::JsonError* json_error() const { return std::get_if<json::JsonError>(&payload_); }
    const std::string* refusal() const { return std::get_if<std::string>(&payload_); }

private:
    using Payload = std::variant<sqlite::Failure, json::JsonError, std::string>;
    Error(Kind k, Payload p) : kind_(k), payload_(std::move(p)) {}

    Kind kind_;
    Payload payload_;
};

template <class T>
using Res = Result<T, Error>;

}  // namespace tollwick::ledger
