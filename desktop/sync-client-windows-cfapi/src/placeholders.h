// The placeholder operations: a folder's placeholders in one batch, local
// files and folders turned into placeholders, new revisions, in-sync and
// pin states, hydration, server changes applied to existing placeholders,
// and the listing of a folder asked for again. The daemon creates and
// refreshes placeholders, the callback tasks convert new files and record
// revisions, the backend hydrates and pins.
//
// Every operation opens the path itself, makes its calls, closes the handle
// and returns; it blocks while the on-demand file service works (a
// hydration until the provider's own fetches have delivered the data), so
// callers run it on a pool thread, never on a thread of the service. Calls
// for different paths may run at once: nothing is locked but RecentOwnWrites
// for one map operation. Paths are full paths in the service's form;
// `relative` arguments are relative paths or keys, remembered as the
// provider's own writes so that the close notification of its handle is not
// taken for a user's edit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/src/known_content.h"
#include "sync-client-windows-cfapi/src/provider_backend.h"
#include "sync-client-windows-cfapi/src/recent_own_writes.h"

namespace quenzil::cfapi {

struct CreatePlaceholdersResult {
  uint32_t created = 0;   // entries the service went through
  uint32_t existing = 0;  // entries whose name was already in the folder

  bool operator==(const CreatePlaceholdersResult&) const = default;
};

// What refresh_placeholder did.
enum class PlaceholderRefresh : uint8_t {
  Unchanged = 0,      // it already carries the entry's revision
  Updated = 1,        // new metadata and identity, content dropped
  Skipped = 2,        // not in sync with its content local: a local edit
  NotACloudFile = 3,  // not a placeholder
};

// What remove_deleted_placeholder did with the item at a path.
enum class PlaceholderRemoval : uint8_t {
  Removed = 0,        // a placeholder in sync (or cloud-only), now gone
  Missing = 1,        // nothing was there
  KeptLocalEdit = 2,  // local bytes the server never had: a placeholder not in sync, a plain file, a link
  KeptFolder = 3,     // a folder, which a file's deletion never takes with it
};

// What free_local_copy did with the file at a path.
enum class LocalCopyFreeing : uint8_t {
  Freed = 0,          // its bytes were the server's; none are on the disk now
  KeptLocalEdit = 1,  // not in sync: it holds bytes the server does not have
  KeptPinned = 2,     // the user keeps it on this device
  NotACloudFile = 3,  // not a placeholder
};

class Placeholders {
 public:
  Placeholders(platform::Platform& platform, RecentOwnWrites& own_writes)
      : platform_(platform), own_writes_(own_writes) {}

  // Creates in `folder` the placeholders of the entries not on disk, in one
  // call, and adopts the entries already there with convert_to_placeholder
  // (a failure there is only logged). An error only when the creation call
  // failed for another reason than names already taken.
  base::Result<CreatePlaceholdersResult> create_placeholders(std::string_view folder,
                                                             std::span<const PlaceholderEntry> entries,
                                                             const KnownContentLookup& known) const;

  // Turns the item called `entry.name` in `folder` into a placeholder with
  // the entry's identity. A folder is marked in sync and listed on demand
  // (a folder that is already a placeholder gets listing on demand back).
  // A file is marked in sync only when `known` has content of the entry's
  // revision and the file's size and SHA-256 match it; otherwise it becomes
  // a placeholder that is not in sync, a local edit, whose identity is the
  // revision `known` names (the base of its bytes) or else the entry's.
  // False, untouched, for a file that already is a placeholder. An error,
  // untouched, when the item on disk is a file and the entry a folder or
  // the reverse.
  base::Result<bool> convert_to_placeholder(std::string_view folder, const PlaceholderEntry& entry,
                                            const KnownContentLookup& known) const;
  // A file that already is a placeholder, fully local, whose bytes the
  // client has since put in step with the server as the entry's revision
  // (`known` names it, and the file's size and SHA-256 match it): given
  // the entry's identity and marked in sync; true then. False, untouched,
  // for one in sync at that revision already, one whose bytes are not
  // known to be the entry's revision (a local edit), one not all local,
  // and anything that is not a placeholder file.
  base::Result<bool> resync_placeholder(std::string_view path, std::string_view relative,
                                        const PlaceholderEntry& entry, const KnownContentLookup& known) const;
  // The same for an item the provider has just created on the server from
  // the very bytes on disk: a file is marked in sync without reading it.
  base::Result<bool> convert_created_item(std::string_view folder, const PlaceholderEntry& entry) const;

  // A file created in the file manager and now created on the server as
  // `revision_id`: an in-sync placeholder, and its folder marked in sync.
  base::Status convert_new_file(std::string_view path, std::string_view relative, std::string_view revision_id,
                                uint64_t size) const;

  // Stores `revision_id` as the identity and marks the placeholder in sync.
  base::Status set_placeholder_revision(std::string_view path, std::string_view revision_id) const;
  // Makes the service list the folder through the provider again.
  base::Status reenable_population(std::string_view folder) const;
  base::Status set_in_sync(std::string_view path) const;
  // Nothing when `path` is not a readable placeholder.
  std::optional<bool> placeholder_in_sync(std::string_view path, std::string_view relative) const;
  // The revision the placeholder's identity names: the one its bytes were
  // based on when they are not in sync. Nothing when `path` is not a
  // readable placeholder, or carries no identity.
  std::optional<std::string> placeholder_revision(std::string_view path, std::string_view relative) const;
  base::Status set_pin_state(std::string_view path, std::string_view relative, bool pinned, bool recursive) const;
  // Makes the whole file local through the provider's fetches; its size
  // afterwards (0 when it cannot be read).
  base::Result<uint64_t> hydrate_placeholder(std::string_view path, std::string_view relative) const;

  // Drops the local bytes of the placeholder at `path` (its next read
  // fetches them again), unless they hold a local edit or the user pinned
  // it; opened exclusively, so it fails while a program has the file open.
  base::Result<LocalCopyFreeing> free_local_copy(std::string_view path, std::string_view relative) const;

  // Applies a server change to the placeholder at `path`: opened
  // exclusively (it fails while a program has the file open), left alone
  // when it carries the entry's revision or holds a local edit, otherwise
  // given the entry's metadata and identity, marked in sync and emptied so
  // that the next open fetches the new revision. A pinned file is pinned
  // again afterwards.
  base::Result<PlaceholderRefresh> refresh_placeholder(std::string_view path, std::string_view relative,
                                                       const PlaceholderEntry& entry) const;

  // Applies the server's deletion of a file to the item at `path`: only a
  // placeholder whose content is the server's (in sync, or not local at
  // all) is deleted, through the service (no callback follows); anything
  // that holds local bytes the server never had, or a folder, stays. Fails
  // like refresh_placeholder when the file is in use.
  base::Result<PlaceholderRemoval> remove_deleted_placeholder(std::string_view path, std::string_view relative) const;

  // Whether the item's attributes say so; no when they cannot be read.
  bool is_recall_on_data_access(std::string_view path) const;
  bool is_reparse_point(std::string_view path) const;

  // Whether something is at `path` as the service holds it, asked without
  // a program's look: a folder whose listing is still owed is not listed
  // for it, so what the provider was not asked for yet is not there. A path
  // that cannot be looked at is not taken for missing.
  bool exists(std::string_view path) const;

 private:
  // How a conversion decides whether a file is in sync.
  struct Trust;
  base::Result<bool> convert(std::string_view folder, const PlaceholderEntry& entry, const Trust& trust) const;
  // Whether the file at `path`, `found` as get_file_info reports it, holds
  // the entry's revision as `content` knows it: read and hashed unless it
  // shows the stamp `content` has of those bytes.
  bool holds_revision(std::string_view path, const platform::FileBasicInfo& found, const PlaceholderEntry& entry,
                      const std::optional<KnownContent>& content) const;
  // What the placeholder at `path` says of itself; nothing when it is not
  // a readable placeholder.
  std::optional<platform::CfPlaceholderBasicInfo> placeholder_info(std::string_view path,
                                                                   std::string_view relative) const;
  platform::HrResult<platform::FileHandle> open(std::string_view path, uint32_t access) const;
  // The provider's own writable handle on a placeholder, opened exclusively:
  // refused while a program has the file open, and no program opens it while
  // the provider holds it. Close it through OwnClose.
  platform::HrResult<platform::FileHandle> open_exclusive(std::string_view path) const;
  // Closes the provider's own handle on every way out of a change, after
  // remembering the path, so the close notification the service sends does
  // not pass for a user's edit.
  class OwnClose;

  platform::Platform& platform_;
  RecentOwnWrites& own_writes_;
};

}  // namespace quenzil::cfapi
