// A user of the randomized sync test cutting a file in a client's folder
// short by name, as a program that never opens it for writing does
// (truncate(2)), while the client may rename its download over the file at
// any moment. Called by the world on the test's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzil::testkit::mirror {

struct Cut {
  std::string before;  // what the file held
  std::string after;   // what the cut left of it: its first bytes
  // The file cut is the one at its path still. False when the client
  // replaced it meanwhile: the cut may live on in a conflicted copy the
  // client kept of it, or be gone with it.
  bool still_there = false;
};

// Reads the regular file at `path`, asks `length` how many of the bytes
// read are to stay (fewer than it holds), and cuts the file read to them:
// a file the client renamed over `path` since is left whole. Fails with
// "no file", "nothing left to cut" (`length` gave 0) or "truncate failed".
base::Result<Cut> cut_file(const std::filesystem::path& path,
                           const std::function<uint64_t(std::string_view before)>& length);

}  // namespace quenzil::testkit::mirror
