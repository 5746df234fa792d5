#include "core/error.h"

namespace tollwick::ledger {

std::string Error::message() const {
    switch (kind_) {
        case Kind::Sqlite:
            return "the reading ledger could not be read or saved: " + std::get<sqlite::Failure>(payload_).message;
        case Kind::Rules:
            return "the saved rules are unreadable: " + std::get<json::JsonError>(payload_).text();
        case Kind::SyncReply:
            return "the sync server's reply is unreadable: " + std::get<json::JsonError>(payload_).text();
        case Kind::SyncRefused:
            return "sync failed: " + std::get<std::string>(payload_);
    }
    return {};
}

std::string Error::debug() const {
    switch (kind_) {
        case Kind::Sqlite: return "Sqlite(" + std::get<sqlite::Failure>(payload_).debug() + ")";
        case Kind::Rules: return "Rules(" + std::get<json::JsonError>(payload_).debug() + ")";
        case Kind::SyncReply: return "SyncReply(" + std::get<json::JsonError>(payload_).debug() + ")";
        case Kind::SyncRefused:
            return "SyncRefused(" +
                   json::Value(std::get<std::string>(payload_)).dump(-1, ' ', false, json::Value::error_handler_t::replace) +
                   ")";
    }
    return {};
}

}  // namespace tollwick::ledger
