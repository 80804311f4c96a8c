// The client's side of the on-demand provider's door (cfapi::ProviderBackend):
// listings and lookups answered from the item index without a server call,
// file content streamed through read sessions on a read engine of its own
// (so a file opens while the main engine is busy with a sync pass), and the
// writes made in the file manager. Each open read session counts as a
// running operation, which the published status shows as "syncing".
//
// The provider start of a sync session builds one per start and hands it to
// the provider as a shared handle; it lives until the provider and its last
// task let go of it. Every operation blocks its caller and may run on many
// pool threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/ondemand/active_operation_guard.h"
#include "app/src/ondemand/local_copy_marks.h"
#include "app/src/state/app_state.h"
#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client/src/engine/range_stream.h"
#include "sync-client/src/engine/shared_engine.h"

namespace quenzil::app {

class CfApiBackend final : public cfapi::ProviderBackend {
 public:
  // `read_engine`: connected to the session's server with its account, and
  // used by nothing else.
  CfApiBackend(AppState state, engine::SharedEngine read_engine);

  // The folder's children from the index (made-up folders included),
  // sorted by name; an unknown folder has none. Never fails.
  base::Result<std::vector<cfapi::PlaceholderEntry>> list_children(
      std::optional<std::string_view> folder) override;
  // The index record at `path`, named as the path names it on disk; nothing
  // when the index has none. Never fails.
  base::Result<std::optional<cfapi::PlaceholderEntry>> lookup_item(std::string_view path) override;

  // Opening and closing hold the read engine for their server call. Reads
  // hold it only to start a ReadRange call: the call runs beside the
  // engine, so reads of different files never wait for each other's bytes.
  base::Result<cfapi::ReadSession> open_read(std::string_view item_id,
                                             std::string_view revision_id) override;
  // The server's bytes from `offset`, at most `length` of them; fewer when
  // the content ends sooner. A chunk the server places anywhere but right
  // after the bytes before it fails the read. The bytes it gives make the
  // item a local copy (local_copy_marks.h): in the index at once, in the
  // item's status from the session's next read or its close on, so that
  // the write of it does not hold up the bytes on their way to a program.
  //
  // Reads ahead: a session's first read, and the first after a read
  // elsewhere, asks the server for its own bytes only, so that they come
  // as soon as they can. A read that follows on from the one before starts
  // a ReadRange call for a span beyond it (a MiB, twice as much each time a
  // span is used up while the reads follow on, up to 16 MiB) that stays
  // open, so the reads after it are answered from it as the bytes arrive,
  // holding at most one server chunk besides. A read anywhere else, a
  // failure or the session's close cancels the call; the next read starts
  // a fresh one.
  base::Result<std::string> read_range(const cfapi::ReadSession& session, uint64_t offset,
                                       uint64_t length) override;
  // Ends the session's running operation first, then tells the server.
  base::Status close_read(const cfapi::ReadSession& session, std::string_view outcome) override;

  // Only a partial or fully local copy may be given back: a pinned file, one
  // being fetched or one with edits not yet sent keeps its content.
  bool can_dehydrate(std::string_view item_id) override;

  base::Status delete_item(std::string_view item_id,
                           std::optional<std::string_view> expected_revision) override;
  base::Status move_item(std::string_view item_id, std::string_view new_path,
                         std::optional<std::string_view> expected_revision) override;
  base::Result<cfapi::UploadOutcome> upload_file(
      std::string_view item_id, std::string_view local_path,
      std::optional<std::string_view> base_revision) override;
  base::Result<std::optional<std::string>> create_item(std::string_view path,
                                                       std::optional<std::string_view> local_path,
                                                       bool is_folder) override;
  // Takes out of the failed list the refusals at `path` and below it.
  void item_left(std::string_view path) override;
  // The item's local copy goes: its pending read marks are written first,
  // then a partial or hydrated item becomes a placeholder again with no
  // local bytes (reason "dehydrate"), the index offers it no more, and its
  // manifest entry goes (synced_files.h).
  void content_freed(std::string_view item_id) override;
  // The file's bytes are recorded in the manifest as the session's
  // revision (synced_files.h), when the index still has the session's item
  // at `path`.
  void content_local(std::string_view path, const cfapi::ReadSession& session) override;

  // Read sessions open now (those whose close has not begun).
  size_t open_read_sessions() const;

 private:
  // An open session: its running operation, and the ReadRange call kept
  // open for the reads that follow on (none while a read is using it).
  struct OpenRead {
    ActiveOperationGuard guard;
    std::unique_ptr<engine::RangeStream> ahead;
    // What the next call asks for when it reads ahead; 0: the call asks for
    // no more than its read, as the first one does.
    uint64_t span = 0;
  };

  const AppState state_;
  const engine::SharedEngine read_engine_;
  LocalCopyMarks local_copies_;
  // Locked for one insert, removal or hand-over at a time, never while
  // waiting for the read engine's lock or the server.
  mutable rt::Mutex sessions_mutex_;
  std::map<std::string, OpenRead, std::less<>> read_sessions_ GUARDED_BY(sessions_mutex_);
};

}  // namespace quenzil::app
