// Small reads of the clients' folders for the randomized sync test's world
// and the users' operations it plays there (world.cc, local_cut.cc).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quenzil::testkit::mirror {

// The whole content of the file at `path`; none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// The whole content of an open file, read from its start.
std::optional<std::string> read_fd(int fd);
// The inode of the regular file at `path` (links not followed); none for
// anything else or nothing.
std::optional<ino_t> inode_at(const std::filesystem::path& path);

}  // namespace quenzil::testkit::mirror
