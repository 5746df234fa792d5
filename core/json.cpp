#include "core/json.h"

#include "core/utf8.h"

#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

namespace tollwick::json {

// The reader quotes the bytes it stopped at, which may be half a character: texts made
// from a message never hold invalid UTF-8, and never throw for it.
std::string JsonError::text() const {
    if (!position) return utf8::valid(message);
    return utf8::valid(message) + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

std::string JsonError::debug() const {
    std::string out = "JsonError(" + Value(utf8::valid(message)).dump();
    if (position) {
        out += ", line " + std::to_string(position->line) + ", column " + std::to_string(position->column);
    }
    return out + ")";
}

namespace {

// Counts the bytes the reader has taken, so a failure can name where reading stopped.
class CountingIt {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIt(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}
    reference operator*() const { return *p_; }
    CountingIt& operator++() {
        ++p_;
        ++*taken_;
        return *this;
    }
    CountingIt operator++(int) {
        CountingIt old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIt& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIt& o) const { return p_ != o.p_; }

private:
    const char* p_;
    std::size_t* taken_;
};

// Positions in the order the reader reaches them: each continues counting from the last
// rather than from the start of the text, which for a large text took hours.
class Positions {
public:
    explicit Positions(std::string_view text) : text_(text) {}

    Position at(std::size_t taken) {
        if (taken > text_.size()) taken = text_.size();
        if (taken < done_) return Positions(text_).at(taken);
        for (; done_ < taken; ++done_) {
            if (text_[done_] == '\n') {
                ++pos_.line;
                pos_.column = 0;
            } else {
                ++pos_.column;
            }
        }
        return pos_;
    }

private:
    std::string_view text_;
    std::size_t done_ = 0;
    Position pos_{1, 0};
};

Position position_at(std::string_view text, std::size_t taken) { return Positions(text).at(taken); }

std::string escape_key(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// nlohmann prefixes its messages with an id and its own position; keep the reader's words.
std::string reader_message(const char* what) {
    std::string_view s(what);
    if (auto close = s.find("] "); close != std::string_view::npos && s.substr(0, 1) == "[") {
        s.remove_prefix(close + 2);
        if (s.substr(0, 11) == "parse error") {
            if (auto colon = s.find(": "); colon != std::string_view::npos) s.remove_prefix(colon + 2);
        }
    }
    return std::string(s);
}

// A text the reader itself accepts but these rules refuse.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each open value keeps its pointer path, so memory grows with the square of the depth;
// no text the program reads nests anywhere near this.
constexpr std::size_t max_depth = 128;

// Every value's path is kept with its position, and a path repeats its parents' keys: a
// text made of many values under one very long key would need memory in proportion to
// their product. Paths are kept while they take at most this many bytes per byte of text
// (far more than any real text needs); values after that have no position.
constexpr std::size_t path_bytes_per_text_byte = 16;

struct Frame {
    bool array = false;
    std::size_t next_index = 0;
    std::optional<std::string> path;  // none once paths are no longer kept
    std::string key;
    std::set<std::string> seen;
};

}  // namespace

Result<Doc, JsonError> parse(std::string_view text) {
    Doc doc;
    std::size_t taken = 0;
    std::vector<Frame> stack;
    Positions positions(text);
    const std::size_t path_budget = path_bytes_per_text_byte * text.size() + 4096;
    std::size_t path_bytes = 0;

    // The path of the value the reader has reached; none once paths are no longer kept.
    auto child_path = [&]() -> std::optional<std::string> {
        if (stack.empty()) return std::string();
        Frame& top = stack.back();
        if (!top.path || path_bytes > path_budget) return std::nullopt;
        const std::string last = top.array ? std::to_string(top.next_index++) : escape_key(top.key);
        path_bytes += top.path->size() + 1 + last.size();
        if (path_bytes > path_budget) return std::nullopt;
        return *top.path + "/" + last;
    };

    Value::parser_callback_t cb = [&](int, Value::parse_event_t ev, Value& parsed) {
        switch (ev) {
            case Value::parse_event_t::object_start:
            case Value::parse_event_t::array_start: {
                if (stack.size() >= max_depth) throw Refused("recursion limit exceeded");
                auto path = child_path();
                stack.push_back(Frame{ev == Value::parse_event_t::array_start, 0, std::move(path), {}, {}});
                break;
            }
            case Value::parse_event_t::key: {
                Frame& top = stack.back();
                top.key = parsed.get<std::string>();
                if (!top.seen.insert(top.key).second) throw Refused("duplicate field `" + top.key + "`");
                break;
            }
            case Value::parse_event_t::value:
                if (auto path = child_path()) doc.ends[std::move(*path)] = positions.at(taken);
                break;
            case Value::parse_event_t::object_end:
            case Value::parse_event_t::array_end:
                if (stack.back().path) doc.ends[std::move(*stack.back().path)] = positions.at(taken);
                stack.pop_back();
                break;
        }
        return true;
    };

    try {
        doc.root = Value::parse(CountingIt(text.data(), &taken), CountingIt(text.data() + text.size(), &taken), cb);
    } catch (const Refused& e) {
        return err(JsonError{e.what(), position_at(text, taken)});
    } catch (const nlohmann::json::parse_error& e) {
        return err(JsonError{reader_message(e.what()), position_at(text, e.byte)});
    } catch (const nlohmann::json::exception& e) {
        return err(JsonError{reader_message(e.what()), position_at(text, taken)});
    } catch (const std::exception& e) {
        return err(JsonError{e.what(), position_at(text, taken)});
    }
    return doc;
}

Result<Value, JsonError> parse_value(std::string_view text) {
    try {
        return Value::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return err(JsonError{reader_message(e.what()), position_at(text, e.byte)});
    } catch (const std::exception& e) {
        return err(JsonError{reader_message(e.what()), position_at(text, text.size())});
    }
}

JsonError Node::fail(std::string message) const {
    JsonError e{std::move(message), std::nullopt};
    if (doc_) {
        if (auto it = doc_->ends.find(path_); it != doc_->ends.end()) e.position = it->second;
    }
    return e;
}

std::string Node::describe() const {
    const Value& v = *v_;
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Value::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Value::value_t::string: return "string " + v.dump(-1, ' ', false, Value::error_handler_t::replace);
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "value";
    }
}

Result<void, JsonError> Node::expect_object() const {
    if (!v_->is_object()) return err(fail("invalid type: " + describe() + ", expected a map"));
    return {};
}

Result<std::optional<Node>, JsonError> Node::find(std::string_view key) const {
    if (auto r = expect_object(); !r) return err(std::move(r).error());
    auto it = v_->find(key);
    if (it == v_->end()) return std::optional<Node>{};
    return std::optional<Node>{Node(*it, doc_, path_ + "/" + escape_key(std::string(key)))};
}

Result<Node, JsonError> Node::field(std::string_view key) const {
    auto found = find(key);
    if (!found) return err(std::move(found).error());
    if (!found.value()) return err(fail("missing field `" + std::string(key) + "`"));
    return **found;
}

Result<std::vector<Node>, JsonError> Node::elements() const {
    if (!v_->is_array()) return err(fail("invalid type: " + describe() + ", expected a sequence"));
    std::vector<Node> out;
    out.reserve(v_->size());
    for (std::size_t i = 0; i < v_->size(); ++i) out.emplace_back((*v_)[i], doc_, path_ + "/" + std::to_string(i));
    return out;
}

Result<std::uint64_t, JsonError> Node::whole(std::uint64_t max, std::string_view expected) const {
    if (v_->is_number_unsigned() || (v_->is_number_integer() && v_->get<std::int64_t>() >= 0)) {
        std::uint64_t n = v_->get<std::uint64_t>();
        if (n <= max) return n;
        return err(fail("invalid value: integer `" + v_->dump() + "`, expected " + std::string(expected)));
    }
    if (v_->is_number_integer()) {
        return err(fail("invalid value: integer `" + v_->dump() + "`, expected " + std::string(expected)));
    }
    return err(fail("invalid type: " + describe() + ", expected " + std::string(expected)));
}

Result<std::uint64_t, JsonError> Node::whole_at(std::string_view key, std::uint64_t max,
                                                std::string_view expected) const {
    auto f = field(key);
    if (!f) return err(std::move(f).error());
    return f->whole(max, expected);
}

Result<std::string, JsonError> Node::string() const {
    if (!v_->is_string()) return err(fail("invalid type: " + describe() + ", expected a string"));
    return v_->get<std::string>();
}

Result<bool, JsonError> Node::boolean() const {
    if (!v_->is_boolean()) return err(fail("invalid type: " + describe() + ", expected a boolean"));
    return v_->get<bool>();
}

std::string write(const Value& v) {
    // Strings that are not UTF-8 are written with replacement characters rather than failing.
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace tollwick::json
