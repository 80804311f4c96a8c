/*
 * Names conflicted copies and reads those names back: split_name cuts a name at its last dot,
 * conflicted_copy_path tags the stem with a date and probes candidates through is_taken, and
 * conflicted_copy_original_name strips the tag and splits the result again to confirm it.
 */
#include "app/src/sync_files/conflict_copy.h"

#include <fmt/format.h>

#include <chrono>

#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

struct NameParts {
  std::string stem;
  std::string extension_part;  // "" or "." followed by the extension
};

// The file name split at its last dot, as the platform's path library splits
// stems and extensions: a leading dot does not start an extension.
NameParts split_name(const fs::path& path) {
  const fs::path name = path.filename();
  // A path ending in a separator, or named "." or "..", has no name to split, so the stem is
  // "file".
  if (name.empty() || name == "." || name == "..") return {"file", ""};
  const std::string text = base::utf8::lossy(name.native());
  const size_t dot = text.rfind('.');
  // A leading dot keeps ".env" all stem; a trailing dot gives "file." the extension ".".
  if (dot == std::string::npos || dot == 0) return {text, ""};
  return {text.substr(0, dot), text.substr(dot)};
}

}  // namespace

fs::path conflicted_copy_path(const fs::path& path, std::string_view date, uint64_t unix_seconds,
                              const std::function<bool(const fs::path&)>& is_taken) {
  const NameParts parts = split_name(path);
  const fs::path folder = path.has_filename() ? path.parent_path() : path;
  const std::string base_name = fmt::format("{} (conflicted {})", parts.stem, date);
  fs::path candidate = folder / (base_name + parts.extension_part);
  if (!is_taken(candidate)) return candidate;
  for (int n = 2; n <= 999; ++n) {
    candidate = folder / fmt::format("{} {}{}", base_name, n, parts.extension_part);
    if (!is_taken(candidate)) return candidate;
  }
  // Reached after 999 taken names (the plain one, then 2 to 999); is_taken is not asked about this
  // one.
  return folder / fmt::format("{} {}{}", base_name, unix_seconds, parts.extension_part);
}

fs::path conflicted_copy_path(base::FileSystem& files, const fs::path& path, const base::Clock& clock) {
  const uint64_t now_ms = clock.now_ms();
  return conflicted_copy_path(path, utc_date_text(now_ms), now_ms / 1000, [&](const fs::path& candidate) {
    const auto found = files.link_info(candidate);
    // A lookup that fails counts as free, as does one that finds nothing.
    return found && found->has_value();
  });
}

std::optional<std::string> conflicted_copy_original_name(std::string_view copy_name) {
  constexpr std::string_view kTag = " (conflicted ";
  constexpr size_t kDateSize = 10;  // YYYY-MM-DD
  const size_t tag = copy_name.rfind(kTag);
  if (tag == std::string_view::npos || tag == 0) return std::nullopt;
  std::string_view rest = copy_name.substr(tag + kTag.size());
  // The 10 date characters must be followed by ")", so a name that ends right after the date is
  // rejected.
  if (rest.size() <= kDateSize || rest[kDateSize] != ')') return std::nullopt;
  for (size_t i = 0; i < kDateSize; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? rest[i] != '-' : (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  }
  rest.remove_prefix(kDateSize + 1);
  // A " <n>" part needs a digit after the space; all the digits are skipped, so " 12.docx" leaves
  // ".docx".
  if (rest.size() > 1 && rest[0] == ' ' && rest[1] >= '0' && rest[1] <= '9') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
  }
  if (!rest.empty() && rest[0] != '.') return std::nullopt;
  const std::string stem(copy_name.substr(0, tag));
  std::string original = stem + std::string(rest);
  const NameParts parts = split_name(original);
  // Rejects names the writer never makes: "a.b (conflicted 2024-05-01)" gives "a.b", which splits
  // as "a" and ".b", not as the stem "a.b" with no extension.
  if (parts.stem != stem || parts.extension_part != rest) return std::nullopt;
  return original;
}

std::string utc_date_text(uint64_t unix_ms) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(unix_ms)));
  const year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

}  // namespace quenzil::app
