/*
 * Builds the start of a sync session and the on-demand start's look at the folder.
 * look_before_mount walks the bare folder once, sorting known ordinary files into leftover keys
 * and what the server lacks into waiting creations. adopt_leftover_keys takes those leftover keys
 * through the running provider, turning each into a placeholder or re-marking a kept one, and
 * marks files whose bytes differ as unsent saves. bootstrap_session builds the item index first
 * and writes the owner marker only once that succeeds.
 */
#include "app/src/daemon/bootstrap.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/auth/sync_folder_owner.h"
#include "app/src/daemon/daemon_log.h"
#include "app/src/daemon/session_assembly.h"
#include "app/src/daemon/unsent_saves.h"
#include "app/src/state_services/item_index_services.h"
#include "app/src/ondemand/creation_retries.h"
#include "app/src/ondemand/manifest_content.h"
#include "app/src/ondemand/placeholder_entries.h"
#include "app/src/watcher/local_scan.h"
#include "base/log/log.h"

namespace quenzil::app {

namespace {

// For "a/b/c.txt" this gives "c.txt"; a key with no slash comes back whole, and one ending in a
// slash gives an empty string.
std::string last_component(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

FolderBeforeMount look_before_mount(const AppState& state, const std::filesystem::path& sync_root) {
  FolderBeforeMount found;
  // Handed to visit_local_files as its test of which keys the item index holds a record for.
  const KnownKeyTest indexed = [&](const std::string& key) { return lookup_item_by_path(state, key).has_value(); };
  // Moves the entry into waiting_creations only when server_lacks says so; after that the caller's
  // entry is moved-from.
  const auto waiting = [&](LocalFileEntry& entry) {
    if (server_lacks(state, entry.key)) found.waiting_creations.push_back(std::move(entry));
  };
  visit_local_files(
      *state.fs, sync_root, indexed, {},
      [&](LocalFileEntry& entry) {
        // The key is copied before waiting(entry) may move the entry away; in the other order a
        // moved-from key would be recorded.
        if (entry.state == LocalFileState::kKnownFile) found.leftover_keys.push_back(entry.key);
        waiting(entry);
      },
      waiting);
  return found;
}

LeftoverAdoption adopt_leftover_keys(const AppState& state, std::span<const std::string> keys) {
  // leftovers counts every key handed in, including those skipped below; with no keys the zero
  // counts return before the manifest or provider is touched.
  LeftoverAdoption outcome{.leftovers = keys.size()};
  if (keys.empty()) return outcome;
  // One manifest lookup for all keys, shared by every adopt and resync call.
  const cfapi::KnownContentLookup known = manifest_content(state, keys);
  // The files whose bytes are not those put in step last (edited while the
  // client was stopped): saves not sent yet.
  std::vector<std::string> edited;
  const bool provider_runs = state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) {
    for (const std::string& key : keys) {
      const std::optional<IndexedItem> record = lookup_item_by_path(state, key);
      // Counted in leftovers only, and left as it is.
      if (!record) {
        QZ_LOG_WARN(kCfApiProviderLogTarget, "leftover '{}' is not in the item index; left as a plain file", key);
        continue;
      }
      const cfapi::PlaceholderEntry entry = placeholder_entry(key, *record, last_component(key));
      // An error skips the key; true means an ordinary file became a placeholder; false means it
      // already was one.
      auto adopted = provider.adopt_placeholder(key, entry, known);
      if (!adopted) {
        QZ_LOG_WARN(kCfApiProviderLogTarget, "could not adopt '{}' as a placeholder: {}", key,
                    base::format_error_chain(adopted.error()));
        continue;
      }
      if (*adopted) {
        ++outcome.adopted;
      } else {
        // A placeholder the last on-demand session kept, whose bytes may
        // have been sent to the server since.
        auto resynced = provider.resync_placeholder(key, entry, known);
        if (!resynced) {
          QZ_LOG_WARN(kCfApiProviderLogTarget, "could not tell whether '{}' is in sync: {}", key,
                      base::format_error_chain(resynced.error()));
          continue;
        }
        if (*resynced) ++outcome.resynced;
      }
      // Reached after an adoption, or after a resync whether or not it re-marked. Only an answer
      // equal to false adds the record's item id, not the key.
      if (provider.placeholder_in_sync(key) == false) edited.push_back(record->item_id);
    }
  });
  // With no provider running, nothing is marked and nothing is logged.
  if (!provider_runs) return outcome;
  // The edited count is what mark_unsent_saves reports, which may differ from the ids handed in.
  outcome.edited = mark_unsent_saves(state, edited);
  QZ_LOG_INFO(kCfApiProviderLogTarget,
              "adopted {} of {} leftover file(s) back into placeholders; {} kept placeholder(s) in sync again",
              outcome.adopted, outcome.leftovers, outcome.resynced);
  if (!edited.empty()) {
    QZ_LOG_INFO(kCfApiProviderLogTarget, "{} leftover file(s) hold bytes the server does not have; they are sent",
                edited.size());
  }
  return outcome;
}

base::Status bootstrap_session(const DaemonSession& session, const engine::SharedEngine& engine) {
  // A failed indexing returns here, so no owner marker is written for that session.
  QZ_TRY_VOID(index_session_spaces(session, engine));
  record_sync_folder_owner(*session.state.fs, sync_folder_owner_path(session.state.data_dir), session.auth.sync_root,
                           session.auth.username);
  return {};
}

}  // namespace quenzil::app
