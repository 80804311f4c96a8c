/*
 * Recognises the client's part files by name and by the mark attribute, and derives the part file
 * name for a download target. is_client_part_file runs the cheap name test before reading the
 * attribute; is_part_file_name_for rebuilds part_file_path's name for the target and also accepts
 * its eight-hex-digit variant.
 */
#include "app/src/sync_files/part_file_mark.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace quenzil::app {
namespace {

bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

base::Result<std::optional<std::string>> read_part_file_mark(base::FileSystem& fs,
                                                             const std::filesystem::path& path) {
  return fs.attribute(path, kPartFileMarkAttribute);
}

bool is_client_part_file(base::FileSystem& fs, const std::filesystem::path& path) {
  if (!std::string_view(path.filename().native()).ends_with(kPartFileSuffix)) return false;
  const auto mark = read_part_file_mark(fs, path);
  if (mark) return mark->has_value();
  // A failed read counts only when attributes are unsupported; a missing file fails with another
  // code and is not a part file.
  return mark.error().system_code() == ENOTSUP;
}

std::filesystem::path part_file_path(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  const size_t dot = name.rfind('.');
  // ".." needs its own test: its last dot is at 1, so it would otherwise become "." plus the
  // suffix.
  const bool keeps_whole_name = dot == std::string::npos || dot == 0 || name == "..";
  std::string part = keeps_whole_name ? name : name.substr(0, dot);
  part += kPartFileSuffix;
  return target.parent_path() / part;
}

bool is_part_file_name_for(std::string_view name, std::string_view target_name) {
  if (target_name.empty() || target_name == "." || target_name == ".." ||
      target_name.find('/') != std::string_view::npos || name == target_name) {
    return false;
  }
  const std::filesystem::path documented = part_file_path(std::filesystem::path(target_name));
  if (name == documented.filename().native()) return true;
  const std::string stem = documented.stem().native() + ".";
  // For "a.txt" the stem is "a.", so only a 17-byte name such as "a.0badf00d.qzpart" can fit.
  return name.size() == stem.size() + 8 + kPartFileSuffix.size() && name.starts_with(stem) &&
         name.ends_with(kPartFileSuffix) && is_lower_hex(name.substr(stem.size(), 8));
}

}  // namespace quenzil::app
