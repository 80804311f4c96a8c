// Local files and folders whose way to the server failed for a reason that
// passes (the server unreachable while a folder was made for the file, a
// disk too full to store its content, a folder the server has not placed
// yet): each is tried again once its back-off has passed, by the change
// queue's retry rule without its attempt limit (a file is never given up
// while its failure is one that passes), until it goes through, fails for
// a lasting reason or is gone. Mirror mode's daemon cycle keeps one for the
// session's life, fed by the watcher's records and by the discovery walk;
// the on-demand creations share one in the application state
// (AppState::creation_retries), which the daemon cycle takes up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/retry_policy.h"

namespace quenzil::app {

class RetrySchedule {
 public:
  struct Waiting {
    std::filesystem::path path;
    uint32_t attempts = 0;   // failed tries so far
    uint64_t due_at_ms = 0;  // when to try again
  };

  // Records a failed try of the item at `path` (key `key`) at `now_ms` and
  // when to try again. True when the item was not waiting already: the
  // caller reports the failure then, and only then.
  bool schedule(const std::string& key, std::filesystem::path path, const base::Error& failure,
                const store::RetryPolicy& policy, uint64_t now_ms);
  // Makes the item at `path` due at `at_ms` (waiting already or not), with
  // no failure counted: one found waiting when nothing had tried it yet.
  void due_at(const std::string& key, std::filesystem::path path, uint64_t at_ms);
  // Keeps the item from coming due while its try runs: the try's failure
  // schedules it again; held() tells whether none did.
  void hold(const std::string& key);
  bool held(const std::string& key) const;
  void forget(const std::string& key) { waiting_.erase(key); }
  bool waits(const std::string& key) const { return waiting_.contains(key); }
  bool empty() const { return waiting_.empty(); }
  // The items due at `now_ms`, in key order.
  std::vector<std::pair<std::string, std::filesystem::path>> due(uint64_t now_ms) const;
  // When the next item comes due; none when none waits (or all are held).
  std::optional<uint64_t> next_due_ms() const;
  const std::map<std::string, Waiting>& waiting() const { return waiting_; }

 private:
  std::map<std::string, Waiting> waiting_;
};

}  // namespace quenzil::app
