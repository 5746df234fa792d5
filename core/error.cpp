/*
 * Renders a ledger Error as text for the person or as a debug form naming its kind, reading the
 * payload alternative that each kind's factory stores.
 */
#include "core/error.h"

#include "core/utf8.h"

namespace tollwick::ledger {

// Every payload may quote outside bytes; the texts are always valid UTF-8.
std::string Error::message() const {
    switch (kind_) {
        case Kind::Sqlite:
            return "the reading ledger could not be read or saved: " +
                   utf8::valid(std::get<sqlite::Failure>(payload_).message);
        case Kind::Rules:
            // JsonError::text already repairs invalid UTF-8, so it is not passed through
            // utf8::valid again.
            return "the saved rules are unreadable: " + std::get<json::JsonError>(payload_).text();
        case Kind::SyncReply:
            return "the sync server's reply is unreadable: " + std::get<json::JsonError>(payload_).text();
        case Kind::SyncRefused:
            return "sync failed: " + utf8::valid(std::get<std::string>(payload_));
    }
    // Reached only for a kind_ value outside the enumerators.
    return {};
}

std::string Error::debug() const {
    switch (kind_) {
        case Kind::Sqlite: return "Sqlite(" + std::get<sqlite::Failure>(payload_).debug() + ")";
        case Kind::Rules: return "Rules(" + std::get<json::JsonError>(payload_).debug() + ")";
        case Kind::SyncReply: return "SyncReply(" + std::get<json::JsonError>(payload_).debug() + ")";
        case Kind::SyncRefused:
            // Dumping as a JSON string quotes and escapes the refusal text.
            return "SyncRefused(" + json::Value(utf8::valid(std::get<std::string>(payload_))).dump() + ")";
    }
    return {};
}

}  // namespace tollwick::ledger
