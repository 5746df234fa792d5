// Strict JSON reading for every text the program reads from disk or the network:
// keys in any order, unknown keys ignored by the decoders, a key given twice is an
// error, and errors carry the reader's position where there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tollwick::json {

using Value = nlohmann::json;

struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct JsonError {
    std::string message;
    std::optional<Position> position;  // only for failures met while reading the text itself

    // The reader's message, then " at line {line} column {column}" when there is a position.
    std::string text() const;
    std::string debug() const;
};

// A parsed document that remembers where each value ended in the text, so that a
// decoder can point at the place a value was wrong.
struct Doc {
    Value root;
    std::unordered_map<std::string, Position> ends;  // by JSON pointer
};

// Parses a whole text; a duplicate key at any depth is an error, and so is nesting
// deeper than 128 arrays or objects.
Result<Doc, JsonError> parse(std::string_view text);

// Parses a whole text into a plain value tree for decoding without positions: a key
// given twice keeps its last value, and nesting costs nothing beyond the value itself.
Result<Value, JsonError> parse_value(std::string_view text);

// A view of one value while decoding it into a record. With a document, errors carry
// the position where the offending value ended; without one (a value that was read
// elsewhere), they carry none.
class Node {
public:
    explicit Node(const Value& v, const Doc* doc = nullptr, std::string path = {})
        : v_(&v), doc_(doc), path_(std::move(path)) {}

    static Node root(const Doc& doc) { return Node(doc.root, &doc, {}); }

    const Value& value() const { return *v_; }
    const std::string& path() const { return path_; }
    JsonError fail(std::string message) const;

    // Object access: `field` requires the key, `find` allows it to be missing.
    Result<Node, JsonError> field(std::string_view key) const;
    Result<std::optional<Node>, JsonError> find(std::string_view key) const;
    Result<std::vector<Node>, JsonError> elements() const;

    // An integer token within [0, max]; `expected` names the type in the error.
    Result<std::uint64_t, JsonError> whole(std::uint64_t max, std::string_view expected) const;
    Result<std::string, JsonError> string() const;
    Result<bool, JsonError> boolean() const;
    // `field(key)` then `whole(max, expected)`.
    Result<std::uint64_t, JsonError> whole_at(std::string_view key, std::uint64_t max, std::string_view expected) const;

    // The JSON reader's way of naming a value in "invalid type" messages.
    std::string describe() const;

private:
    Result<void, JsonError> expect_object() const;

    const Value* v_;
    const Doc* doc_;
    std::string path_;
};

// Writes a value compactly (object keys come out sorted).
std::string write(const Value& v);

}  // namespace tollwick::json
