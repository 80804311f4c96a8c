// The name of a conflicted copy: where the mirror pass saves a local file's
// own bytes before the server's version replaces it, beside the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/file_system.h"

namespace quenzil::app {

// In the folder of `path`: "<stem> (conflicted <date>)<ext>" when that name is
// free, else "<stem> (conflicted <date>) <n><ext>" for the first free n from 2
// to 999, else with n = `unix_seconds`, unchecked. The stem is the file name
// without its last extension (a name whose only dot leads is all stem; no
// file name gives "file"); <ext> is "." and the extension, when there is one.
// `is_taken` says whether something exists at a candidate.
std::filesystem::path conflicted_copy_path(
    const std::filesystem::path& path, std::string_view date, uint64_t unix_seconds,
    const std::function<bool(const std::filesystem::path&)>& is_taken);

// The same for today (UTC) by `clock`, a candidate being taken when `fs`
// finds anything there (a dangling link too: writing through it would land
// elsewhere).
std::filesystem::path conflicted_copy_path(base::FileSystem& fs, const std::filesystem::path& path,
                                           const base::Clock& clock);

// The name of the file that `copy_name` names a conflicted copy of, when it
// is one by the form above ("<stem> (conflicted <date>)[ <n>]<ext>").
std::optional<std::string> conflicted_copy_original_name(std::string_view copy_name);

// "YYYY-MM-DD" of `unix_ms` in UTC.
std::string utc_date_text(uint64_t unix_ms);

}  // namespace quenzil::app
