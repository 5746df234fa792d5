// Whether a source counts as reading. Only learning does.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace tollwick {

enum class Verdict : std::uint8_t { Learning = 0, Leisure = 1, Unknown = 2 };

// "learning", "leisure" or "unknown": stored, synced and sent as such.
std::string_view verdict_text(Verdict v);

// Stored text is read leniently: anything but the two exact words is unknown.
Verdict verdict_from_text(std::string_view text);

// JSON documents are read strictly: only the three exact words decode.
Result<Verdict, json::JsonError> verdict_from_json(const json::Node& node);

inline bool counts_as_reading(Verdict v) { return v == Verdict::Learning; }

}  // namespace tollwick
