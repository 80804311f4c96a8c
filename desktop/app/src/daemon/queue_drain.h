// The push half of a daemon cycle: the queue of local changes worked
// through in order under the retry rule (the engine's sync pass: pull, push
// each due change, pull again once the queue went through), and what the
// cycle makes of the outcome: log lines, activity entries, the error it
// shows, and the records of the uploads that reached the server: the
// revisions the cycle writes into the manifest, and the uploads the server kept as conflicted copies, which the
// cycle settles in the folder (upload_conflicts.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/apply/upload_conflicts.h"
#include "app/src/daemon/daemon_session.h"
#include "app/src/daemon/place_of_deleted.h"
#include "app/src/watcher/watch_backlog.h"
#include "base/error.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::app {

// An upload the server took as a revision of the file: the item key the
// revision lives at, the revision as the server answered (the one that
// holds the bytes sent, never a later one), their hash and size.
struct UploadRecord {
  std::string path;
  std::string revision_id;
  std::string sha256;
  uint64_t size_bytes = 0;
  bool operator==(const UploadRecord&) const = default;
};

// A move the server refused because a colleague deleted the folder it went
// to, while its item lives on: the user's move, the later change, is to be
// made again, into a folder of that name made again.
struct MoveAgain {
  std::string item_id;
  std::optional<std::string> expected_revision;
  // The key the user moved the item to.
  std::string to;
  bool operator==(const MoveAgain&) const = default;
};

struct DrainReport {
  // Uploads the server took as revisions in this drain, in queue order.
  std::vector<UploadRecord> uploaded;
  // Uploads the server kept as conflicted copies, in queue order.
  std::vector<ConflictedUploadRecord> conflicted;
  // The drain failed after uploads left the queue, and what the server made
  // of one of them could not be learnt (the pass's report tells of those it
  // had answers for; each other one is asked of the server: one
  // whose file now holds the bytes sent is in `uploaded`): nothing is
  // recorded of it, and the folder is to be looked at, which records a file
  // whose bytes the server holds, or keeps it as a conflict.
  bool unverified_uploads = false;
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
  // A change was refused because a colleague deleted its item or folder
  // meanwhile (or edited the file it deletes); what the user changed is
  // sent again as new from the next look at the folder, which the cycle
  // makes at once.
  bool overtaken = false;
  // Of those, the keys of new files and folders refused by their path (the
  // server turned them away as their folder was gone): the next look at the
  // folder takes them up again, though their hand-over failed.
  std::vector<std::string> overtaken_keys;
  // Of those, the moves into a folder a colleague deleted (mirror mode),
  // in queue order: left as they are, the folder's pass would bring the
  // item back to its old place and the next look would send the moved
  // file up as a second one.
  std::vector<MoveAgain> moves_again;
  // Keys of files this client has that a colleague moved into a folder just
  // before the server took its delete from here (mirror mode): the delete
  // took them on the server, and each goes up again from here.
  std::vector<std::string> send_again;
  // And the moves of an item a colleague deleted (with the folder it was
  // in, or on its own), in mirror mode: where the item was synced and where
  // the user put it. The delete wins for what the user only moved
  // (let_the_deletes_win); kept whole, the moved copy would go up as new.
  std::vector<PlaceOfDeleted> deleted_places;
};

// Drains the queue under the engine's lock, taken with the session's stop
// token, and reports as the cycle does: "applied N mutation(s)", an
// "uploaded_local" entry per upload, an ERROR and a "sync_error" entry per
// change given up (but for one a colleague's delete overtook, which leaves
// the failed list: `overtaken`), a WARN per change that waits for its retry. A failed
// drain reports no entries; the caller tells a refused sign-in by
// `failure`. What the pass did before it failed is in the report all the
// same (its uploads, conflicted copies, accepted moves and overtaken
// refusals): those changes have left the queue. `watcher` (none: no
// watcher) tells whether the user's changes are still on their way to the
// cycle. Blocking.
DrainReport drain_queue(const DaemonSession& session, const engine::SharedEngine& engine,
                        const WatchBacklog* watcher = nullptr);

// The file name an activity entry shows for a change: the upload's or the
// new folder's name, the move's new name, the deleted item's current name
// from the item index ("a file" when it has none).
std::string mutation_file_name(const AppState& state, const store::PendingMutation& mutation);

// After a pull, before the folder is brought in line with it: the files that
// folder deletes the server took from here took with them (a colleague moved
// them in just before), where the look at them after the delete never came
// (the pull after it failed, or the process ended), or where the delete,
// its answer lost, still waits in the queue for its next try, go up again
// from where this client still has them, or where the user's moves the
// server has not taken (queued, or refused as their item went with the
// folder) put them: their keys, their manifest entries forgotten.
// The records of those deletes go once the item map is `caught_up` with the
// server (the pull's last page), so that the look saw all of it.
std::vector<std::string> look_after_folder_deletes_taken(const DaemonSession& session,
                                                         const engine::SharedEngine& engine, bool caught_up);

}  // namespace quenzil::app
