// How the client knows its own part files (the ".qzpart" files a mirror-mode
// hydration downloads into): each carries an extended attribute naming its
// target. The hydration sets and reads the mark; the file watcher and the
// local scan pass over marked files, so a part file left by a killed process
// is never taken for the user's document.
#pragma once

#include <filesystem>
#include <string_view>

namespace quenzil::app {

// The extended attribute; its value is the target's file name.
inline constexpr char kPartFileMarkAttribute[] = "user.quenzil.part";
inline constexpr std::string_view kPartFileSuffix = ".qzpart";

// Whether `path` names a part file of this client: its name ends with
// ".qzpart" and it carries the mark (read without following a link). On a
// file system that keeps no extended attributes no file can carry the mark,
// so there every ".qzpart" name counts as the client's. A file that is gone
// is not one. Blocking: one lgetxattr call, made only for ".qzpart" names.
bool is_client_part_file(const std::filesystem::path& path);

}  // namespace quenzil::app
