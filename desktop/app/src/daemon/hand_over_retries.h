// Local files whose hand-over to the local change handling failed for a
// reason that passes (the server unreachable while a folder was made for
// the file, a disk too full to store its content): each is handed over
// again once its back-off has passed, by the change queue's retry rule
// without its attempt limit (a file is never given up while its failure
// is one that passes), until it is queued, needs nothing, fails for a
// lasting reason or is gone. The daemon cycle keeps one for the session's
// life, fed by the watcher's records and by the discovery walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/retry_policy.h"

namespace quenzil::app {

// Whether a hand-over failure lasts: the server refused the change for
// good (a final gRPC status, as the sync pass counts them), or the
// placement rules or a name that cannot go to the server did. The file is
// then not tried again until it changes. Every other failure passes.
bool is_lasting_hand_over_failure(const base::Error& failure);

class HandOverRetries {
 public:
  struct Waiting {
    std::filesystem::path path;
    uint32_t attempts = 0;   // failed hand-overs so far
    uint64_t due_at_ms = 0;  // when to hand it over again
  };

  // Records a failed hand-over of the file at `path` (key `key`) at `now_ms`
  // and when to try again. True when the file was not waiting already: the
  // caller reports the failure then, and only then.
  bool schedule(const std::string& key, std::filesystem::path path, const base::Error& failure,
                const store::RetryPolicy& policy, uint64_t now_ms);
  void forget(const std::string& key) { waiting_.erase(key); }
  bool waits(const std::string& key) const { return waiting_.contains(key); }
  bool empty() const { return waiting_.empty(); }
  // The files due at `now_ms`, in key order.
  std::vector<std::pair<std::string, std::filesystem::path>> due(uint64_t now_ms) const;
  const std::map<std::string, Waiting>& waiting() const { return waiting_; }

 private:
  std::map<std::string, Waiting> waiting_;
};

}  // namespace quenzil::app
