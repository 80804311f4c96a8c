// The paths whose upload or creation is running now, so that one path is
// never sent twice at once: a close or rename completion that arrives for a
// path already here only sets its rerun flag, and the task holding the path
// sends the file once more when its pass ends. A rename or delete of a path
// in flight waits for it to end first (wait_until_clear), so the server
// ends with the new name, not with the old one beside it. One map for the
// process (the provider slot hands it to every provider it starts), so a
// provider started while the one before it is still uploading does not
// send the same path again; the close, rename and delete tasks use it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/rt/mutex.h"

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
    // Ends the path, unless another notification for it came meanwhile:
    // then it stays registered with its flag cleared, and the answer is
    // yes. One step, so no notification can fall between the look at the
    // flag and the end and be lost.
    bool end_unless_rerun() {
      if (paths_ == nullptr) return false;
      if (paths_->end_unless_rerun(path_)) return true;
      paths_ = nullptr;
      return false;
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
  // As Key::end_unless_rerun.
  bool end_unless_rerun(std::string_view path);

  // Waits until neither `path` nor anything below it ("<path>/...") is in
  // flight; false when `timeout_ms` passed on `clock` first. Blocking: only
  // the tasks that decide a rename or delete call it.
  bool wait_until_clear(std::string_view path, const base::Clock& clock, uint64_t timeout_ms);

 private:
  bool in_flight_at_or_below(std::string_view path) const REQUIRES(mutex_);

  rt::Mutex mutex_;
  rt::CondVar ended_;  // a path left the map
  // Path to rerun flag; the lock is held for one map operation only.
  std::map<std::string, bool, std::less<>> paths_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::cfapi
