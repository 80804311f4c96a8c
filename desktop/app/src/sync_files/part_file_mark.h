// How the client knows its own part files (the ".qzpart" files a mirror-mode
// hydration downloads into): each carries an extended attribute naming its
// target. The hydration sets the mark, and so does a mirror download on its
// temporary file (".<name>.qztmp"); the file watcher and the local scan
// pass over marked files, so a part file left by a killed process is never
// taken for the user's document, and the start of a session removes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace quenzil::app {

// The extended attribute; its value is the target's file name.
inline constexpr char kPartFileMarkAttribute[] = "user.quenzil.part";
inline constexpr std::string_view kPartFileSuffix = ".qzpart";

// The mark of `path` itself, a link not followed: the target's file name;
// none when the file carries no mark. Fails when the file is gone or the
// attribute cannot be read (ENOTSUP where the file system keeps none).
// Blocking: one look at the attribute through `fs`.
base::Result<std::optional<std::string>> read_part_file_mark(base::FileSystem& fs,
                                                             const std::filesystem::path& path);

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

// Whether `name` is one a download of a target called `target_name` gives
// its part file: part_file_path's, or "<stem>.<8 hex digits>.qzpart". The
// target itself never is its own part file (that is a finished download
// whose mark could not be taken off), nor is anything for a target name
// that is empty, "." or "..", or holds a '/'.
bool is_part_file_name_for(std::string_view name, std::string_view target_name);

}  // namespace quenzil::app
