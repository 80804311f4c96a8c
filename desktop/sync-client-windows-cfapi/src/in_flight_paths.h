// The paths whose upload or creation is running now, so that one path is
// never sent twice at once: a close or rename completion that arrives for a
// path already here only sets its rerun flag, and the task holding the path
// sends the file once more when its pass ends. One per provider; the close
// and rename-completion tasks use it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenzil::cfapi {

class InFlightPaths {
 public:
  // A registered path. Ending it (or destroying it) takes the path out of
  // the map and discards its flag, on every way out of the task.
  class Key {
   public:
    Key(Key&& other) noexcept : paths_(std::exchange(other.paths_, nullptr)), path_(std::move(other.path_)) {}
    Key& operator=(Key&&) = delete;
    Key(const Key&) = delete;
    ~Key() { end(); }

    const std::string& path() const { return path_; }
    // Whether another notification for the path came meanwhile; clears it.
    bool take_rerun_flag() const { return paths_ != nullptr && paths_->take_rerun_flag(path_); }
    void end() {
      if (paths_ != nullptr) std::exchange(paths_, nullptr)->end_in_flight(path_);
    }

   private:
    friend class InFlightPaths;
    Key(InFlightPaths* paths, std::string path) : paths_(paths), path_(std::move(path)) {}
    InFlightPaths* paths_;
    std::string path_;
  };

  InFlightPaths() = default;
  InFlightPaths(const InFlightPaths&) = delete;
  InFlightPaths& operator=(const InFlightPaths&) = delete;

  // The key when `path` was free; nothing when it is already registered,
  // whose rerun flag is then set. Paths compare byte for byte.
  std::optional<Key> begin_in_flight(std::string_view path);
  // The path's rerun flag, cleared; no for a path not registered.
  bool take_rerun_flag(std::string_view path);
  void end_in_flight(std::string_view path);

 private:
  std::mutex mutex_;
  // Path to rerun flag; guarded by mutex_, held for one map operation only.
  std::map<std::string, bool, std::less<>> paths_;
};

}  // namespace quenzil::cfapi
