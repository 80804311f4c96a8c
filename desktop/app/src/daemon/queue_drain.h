// The push half of a daemon cycle: the queue of local changes worked
// through in order under the retry rule (the engine's sync pass: pull, push
// each due change, pull again once the queue went through), and what the
// cycle makes of the outcome: log lines, activity entries, the error it
// shows, and the records of the uploads that reached the server, which the
// cycle writes into the manifest after its next successful pull.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/daemon/daemon_session.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

// An upload the server took: where it went and the hash of what was sent.
struct UploadRecord {
  std::string parent_item_id;
  std::string name;
  std::string sha256;
  bool operator==(const UploadRecord&) const = default;
};

struct DrainReport {
  // Uploads the server took in this drain, in queue order: also when the
  // drain failed after them, so that they still reach the manifest.
  std::vector<UploadRecord> uploaded;
  // The drain's own failure (a pull's or a save's), if it had one.
  std::optional<base::Error> failure;
  // The error the cycle shows: the failure's text, else the last given-up
  // change's message.
  std::optional<std::string> cycle_error;
  // Changes still queued when it ended, and whether one of them is due now
  // (nothing holds the next cycle back).
  uint64_t queue_len = 0;
  bool due_now = false;
  // The drain changed the item map: its pulls moved the cursor, or a change
  // was pushed.
  bool items_changed = false;
  // The drain's pull stalled (and the pushes went on all the same): the
  // cycle does not wait on the feed a second time.
  bool pull_stalled = false;
};

// Drains the queue under the engine's lock, taken with the session's stop
// token, and reports as the cycle does: "applied N mutation(s)", an
// "uploaded_local" entry per upload, an ERROR and a "sync_error" entry per
// change given up, a WARN per change that waits for its retry. A failed
// drain reports no entries; the caller tells a refused sign-in by
// `failure`. Blocking.
DrainReport drain_queue(const DaemonSession& session, const engine::SharedEngine& engine);

// The file name an activity entry shows for a change: the upload's or the
// new folder's name, the move's new name, the deleted item's current name
// from the item index ("a file" when it has none).
std::string mutation_file_name(const AppState& state, const store::PendingMutation& mutation);

}  // namespace quenzil::app
