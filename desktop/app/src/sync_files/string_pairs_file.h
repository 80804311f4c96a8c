// A file in the data folder holding pairs of strings (as one JSON list of
// strings, taken two at a time): the records a killed run leaves to the
// next start, which are few and read once. Saved whole and atomically.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"

namespace quenzil::app {

using StringPair = std::pair<std::string, std::string>;

// Writes `pairs` to `path` ("failed to write NAME" with the cause, NAME
// the file's name), making its folder (0700) when missing; none removes
// the file ("failed to remove NAME").
base::Status save_string_pairs(base::FileSystem& fs, const std::filesystem::path& path,
                               std::span<const StringPair> pairs);

// The pairs saved at `path`; none when there is no file, or, with a
// warning, when it cannot be read or decoded.
std::vector<StringPair> load_string_pairs(base::FileSystem& fs, const std::filesystem::path& path);

}  // namespace quenzil::app
