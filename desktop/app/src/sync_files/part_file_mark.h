// How the client knows its own part files (the ".qzpart" files a mirror-mode
// hydration downloads into): each carries an extended attribute naming its
// target. The hydration sets and reads the mark; the file watcher and the
// local scan pass over marked files, so a part file left by a killed process
// is never taken for the user's document.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/file_system.h"

namespace quenzil::app {

// The extended attribute; its value is the target's file name.
inline constexpr char kPartFileMarkAttribute[] = "user.quenzil.part";
inline constexpr std::string_view kPartFileSuffix = ".qzpart";

// Whether `path` names a part file of this client: its name ends with
// ".qzpart" and it carries the mark (read without following a link). On a
// file system that keeps no extended attributes no file can carry the mark,
// so there every ".qzpart" name counts as the client's. A file that is gone
// is not one. Blocking: one look at the attribute through `fs`, made only
// for ".qzpart" names.
bool is_client_part_file(base::FileSystem& fs, const std::filesystem::path& path);

// The name of the part file a download of `target` uses first: the target
// with the text after the last '.' of its file name replaced by "qzpart"; a
// name without a '.', whose only '.' leads it, or ".." gets ".qzpart"
// appended: report.txt → report.qzpart, archive.tar.gz → archive.tar.qzpart,
// notes → notes.qzpart, .profile → .profile.qzpart. When another file holds
// that name the download uses "<stem>.<8 hex digits>.qzpart" instead.
std::filesystem::path part_file_path(const std::filesystem::path& target);

}  // namespace quenzil::app
