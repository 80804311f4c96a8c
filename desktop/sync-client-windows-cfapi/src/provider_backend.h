// The provider's one door to the rest of the client: the thirteen operations it
// calls to learn what the server holds and to send it the changes made in
// the file manager, and the records that cross that door. The on-demand
// backend implements it; the provider's callback tasks call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzil::cfapi {

// One server item as the provider shows it.
struct PlaceholderEntry {
  // The server's id, passed back unchanged to the item operations.
  std::string item_id;
  // The placeholder's name: already a valid Windows file name.
  std::string name;
  // "/" and the item's path in the server tree. The provider does not read
  // it; the caller's knowledge of local copies may be keyed by it.
  std::string remote_path;
  // The revision id of the item's content: the placeholder's file identity
  // and the base or expected revision of writes.
  std::string identity;
  uint64_t size = 0;
  int64_t modified_ms = 0;  // Unix milliseconds
  int64_t created_ms = 0;   // Unix milliseconds
  bool is_dir = false;

  bool operator==(const PlaceholderEntry&) const = default;
};

// An open streaming read of one revision. Only the backend interprets the
// three texts; the provider reads `size` for its progress reports.
struct ReadSession {
  std::string session_id;
  std::string item_id;
  std::string revision_id;
  uint64_t size = 0;
  // The server's SHA-256 of the revision's bytes (lower-case hexadecimal);
  // empty when it did not say.
  std::string content_hash = {};

  bool operator==(const ReadSession&) const = default;
};

// What an upload came to.
struct UploadOutcome {
  enum class Kind : uint8_t {
    // The content went to the server; `revision_id` is the item's new
    // revision, or nothing when the server kept it as a conflicted copy.
    Uploaded,
    // The server already holds exactly this content (a commit whose answer
    // was lost, say); `revision_id` is the revision that holds it, when known.
    AlreadyCurrent,
    // The item no longer exists on the server.
    ItemGone,
  };

  Kind kind = Kind::AlreadyCurrent;
  std::optional<std::string> revision_id;  // Uploaded and AlreadyCurrent only

  static UploadOutcome uploaded(std::optional<std::string> revision_id) {
    return {Kind::Uploaded, std::move(revision_id)};
  }
  static UploadOutcome already_current(std::optional<std::string> revision_id = std::nullopt) {
    return {Kind::AlreadyCurrent, std::move(revision_id)};
  }
  static UploadOutcome item_gone() { return {Kind::ItemGone, std::nullopt}; }

  bool operator==(const UploadOutcome&) const = default;
};

// The outcome as log lines show it: the variant's name, and for Uploaded
// its revision ('Uploaded { revision_id: "r2" }', or 'none').
std::string debug_text(const UploadOutcome& outcome);

// Paths below are relative paths as relative_to_root gives them ("/" and
// the path below the sync root, "/" between components, the case found on
// disk). Every operation blocks its caller and is safe to call from many
// threads at once; callers run them on pool threads, never on a thread of
// the on-demand file service.
class ProviderBackend {
 public:
  virtual ~ProviderBackend() = default;

  // 0: the children of `folder` (nothing: the sync root). Items already on
  // disk may be among them.
  virtual base::Result<std::vector<PlaceholderEntry>> list_children(std::optional<std::string_view> folder) = 0;
  // 1: the server item at `path`; nothing when the path is not one.
  virtual base::Result<std::optional<PlaceholderEntry>> lookup_item(std::string_view path) = 0;
  // 2: opens a read of the item's `revision_id`.
  virtual base::Result<ReadSession> open_read(std::string_view item_id, std::string_view revision_id) = 0;
  // 3: at most `length` (≤ 65,536) bytes from `offset`; fewer means the
  // content ends there.
  virtual base::Result<std::string> read_range(const ReadSession& session, uint64_t offset, uint64_t length) = 0;
  // 4: ends a session that open_read opened, once; `outcome` is
  // "completed" or "cancelled_by_os".
  virtual base::Status close_read(const ReadSession& session, std::string_view outcome) = 0;
  // 5: whether the file manager may drop the item's local content; false
  // for an unknown id.
  virtual bool can_dehydrate(std::string_view item_id) = 0;
  // 6: deletes the item on the server; an error refuses the local delete.
  virtual base::Status delete_item(std::string_view item_id, std::optional<std::string_view> expected_revision) = 0;
  // 7: moves the item to `new_path`; an error refuses the local rename.
  virtual base::Status move_item(std::string_view item_id, std::string_view new_path,
                                 std::optional<std::string_view> expected_revision) = 0;
  // 8: sends the content of the file at `local_path` (a full path in the
  // on-demand file service's form) as the item's new revision.
  virtual base::Result<UploadOutcome> upload_file(std::string_view item_id, std::string_view local_path,
                                                  std::optional<std::string_view> base_revision) = 0;
  // 9: creates the file or folder at `path` on the server; the new item's
  // revision, or nothing when nothing was created.
  virtual base::Result<std::optional<std::string>> create_item(std::string_view path,
                                                               std::optional<std::string_view> local_path,
                                                               bool is_folder) = 0;
  // 10: nothing is at `path` any more (deleted, or renamed away, with all it
  // held), as the file manager's completed change says: what the client
  // kept of files there that the server never had goes with them. Called
  // for every completed delete and rename, known items' too.
  virtual void item_left(std::string_view path) = 0;
  // 11: the file service gave the item's local content back (a completed
  // "free up space"): none of its bytes are on this device any more.
  virtual void content_freed(std::string_view item_id) = 0;
  // 12: a fetch through `session` left the last bytes of the file at `path`
  // on this device: the client may record the session's revision, with the
  // server's hash of it, as what the file was put in step at (whatever was
  // written to the file since counts as an edit against that hash).
  virtual void content_local(std::string_view path, const ReadSession& session) = 0;
};

}  // namespace quenzil::cfapi
