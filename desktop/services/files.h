// Small state files: read whole, and replaced whole so a crash mid-write never leaves
// a truncated file behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace tollwick::files {

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read(const std::string& path);

// Writes the bytes to a temporary file in the same folder with the given mode, flushes
// it to disk and renames it over `path`. On failure `path` is untouched; the error is
// a short description with the system's reason.
Result<void, std::string> write_atomic(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace tollwick::files
