// A fresh folder under the system's temporary directory for one test, removed
// with everything in it when the object goes away.
#pragma once

#include <filesystem>

namespace quenzil::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name.
  std::filesystem::path file(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quenzil::testkit
