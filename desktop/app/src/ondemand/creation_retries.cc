/*
 * Keeps the schedule of on-demand creations that failed for a passing reason and takes them up
 * again. note_creation sorts each outcome: a success, a refusal or a lasting failure drops any
 * waiting entry, while a passing failure schedules one under the default retry policy.
 * retry_due_creations marks each due entry held under the lock. It then asks the running provider
 * to create each distinct highest missing item once, and forgets the entries still held
 * afterwards. find_waiting_creations and take_up_waiting_creations put items found on disk that
 * the index lacks into the same schedule as due now. All of them share state.creation_retries and
 * wake the daemon after a change.
 */
#include "app/src/ondemand/creation_retries.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/src/ondemand/placement_rules.h"
#include "app/src/ondemand/session_handles.h"
#include "app/src/sync_files/key_paths.h"
#include "app/src/state_services/item_index_services.h"
#include "base/log/log.h"
#include "sync-client/src/store/retry_policy.h"

namespace quenzil::app {
namespace {

constexpr const char* kRetriesTarget = "quenzil_tauri_lib::creation_retries";

// Turns a path into the index's key form by making every backslash a forward slash, so
// "Docs\Sub\a.txt" becomes "Docs/Sub/a.txt"; nothing else is normalised.
std::string key_of(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// Walks the error and each of its causes; one lasting failure anywhere in the chain makes the
// whole failure lasting, so a passing error that wraps a lasting one is not retried.
bool lasting_in_chain(const base::Error& failure) {
  for (const base::Error* at = &failure; at != nullptr; at = at->cause()) {
    if (is_lasting_failure(*at)) return true;
  }
  return false;
}

// Whether the server has a folder or file at `key`, as the index says (a
// made-up folder record stands for none).
bool on_server(const AppState& state, std::string_view key) {
  const std::optional<IndexedItem> record = lookup_item_by_path(state, find_item_by_key(state, key));
  return record && !record->item_id.starts_with("path:");
}

// The highest item at or above `key` that the server lacks, below the
// space (which is the server's own); `key` itself when it has all above.
std::string first_missing_at_or_above(const AppState& state, const std::string& key) {
  // Skips the first component and checks each longer prefix in turn, ending with the whole key
  // once the next find gives npos. For "Docs/Sub/a.txt" it checks "Docs/Sub", then
  // "Docs/Sub/a.txt".
  size_t slash = key.find('/');
  while (slash != std::string::npos) {
    slash = key.find('/', slash + 1);
    const std::string at = key.substr(0, slash);
    if (!on_server(state, at)) return at;
  }
  // Reached when every checked prefix, the key included, is on the server, or when the key has no
  // slash and so nothing was looked up.
  return key;
}

bool is_below(std::string_view key, std::string_view folder) {
  // True only for a strict descendant: the character after the folder prefix must be a slash, so
  // "Docs/Ab" is not below "Docs/A", and no key is below itself.
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
}

}  // namespace

void note_creation(const AppState& state, std::string_view path, const base::Error* failure, bool refused) {
  const std::string key = key_of(path);
  const base::Result<std::filesystem::path> root = signed_in_sync_root(state);
  // With no signed-in root the outcome is dropped and the daemon is not woken.
  if (!root) return;
  const std::filesystem::path local_path = local_path_for_key(*root, key);
  auto retries = state.creation_retries->lock();
  if (failure == nullptr || refused || lasting_in_chain(*failure)) {
    // Nothing waited under this key, so there is nothing to change and no wake.
    if (!retries->waits(key)) return;
    retries->forget(key);
  } else {
    // The boolean from schedule only decides the log line; the daemon is woken either way.
    if (retries->schedule(key, local_path, *failure, store::default_retry_policy(), state.clock->now_ms())) {
      QZ_LOG_INFO(kRetriesTarget, "provider: the server could not take {} yet; it is tried again by itself", key);
    }
  }
  // The status shows what waits, and the daemon's wait ends in time for it.
  state.daemon_wake->notify_one();
}

void retry_due_creations(const AppState& state) {
  // Without a provider nothing can be taken up; the next one's start
  // walks the folder for what waits.
  if (!state.cfapi_provider_slot->owner()) {
    *state.creation_retries->lock() = RetrySchedule();
    return;
  }
  std::vector<std::pair<std::string, std::filesystem::path>> due;
  {
    auto retries = state.creation_retries->lock();
    // Due entries are taken and marked held under one lock, which is released before any
    // filesystem or provider work, so note_creation can run meanwhile.
    due = retries->due(state.clock->now_ms());
    for (const auto& [key, path] : due) retries->hold(key);
  }
  if (due.empty()) return;
  std::set<std::string> starts;
  for (const auto& [key, path] : due) {
    const auto there = state.fs->link_info(path);
    // An item whose local path no longer exists, or whose lookup fails, starts nothing; it is
    // still forgotten below if it stays held.
    if (!there || !there->has_value()) continue;
    // Several due items under one missing folder collapse into that folder's key, since the set
    // keeps each start once.
    starts.insert(first_missing_at_or_above(state, key));
  }
  for (const std::string& start : starts) {
    // A folder's creation takes up what it holds.
    if (std::ranges::any_of(starts, [&](const std::string& other) { return is_below(start, other); })) continue;
    QZ_LOG_INFO(kRetriesTarget, "provider: trying {} on the server again", start);
    state.cfapi_provider_slot->with_provider([&](const cfapi::CfApiProvider& provider) { provider.create_again(start); });
  }
  // Relocked after the provider calls; an entry no longer held at this point stays in the
  // schedule.
  auto retries = state.creation_retries->lock();
  for (const auto& [key, path] : due) {
    if (retries->held(key)) retries->forget(key);
  }
}

std::optional<uint64_t> next_creation_due_ms(const AppState& state) {
  return state.creation_retries->lock()->next_due_ms();
}

bool server_lacks(const AppState& state, std::string_view key) { return !on_server(state, key); }

void take_up_waiting_creations(const AppState& state, std::vector<LocalFileEntry> found) {
  if (found.empty()) return;
  {
    auto retries = state.creation_retries->lock();
    const uint64_t now_ms = state.clock->now_ms();
    // Each entry's path is moved into the schedule, so found keeps moved-from paths and only its
    // size is used afterwards.
    for (LocalFileEntry& entry : found) retries->due_at(entry.key, std::move(entry.path), now_ms);
  }
  QZ_LOG_INFO(kRetriesTarget, "provider: {} item(s) in the folder the server lacks; taking them up", found.size());
  state.daemon_wake->notify_one();
}

void find_waiting_creations(const AppState& state, const std::filesystem::path& sync_root) {
  std::vector<LocalFileEntry> found;
  // Both callbacks given to visit_local_files are this one lambda; it keeps only the entries the
  // index says the server lacks.
  const auto take = [&](LocalFileEntry& entry) {
    if (server_lacks(state, entry.key)) found.push_back(std::move(entry));
  };
  visit_local_files(*state.fs, sync_root, {}, {}, take, take);
  take_up_waiting_creations(state, std::move(found));
}

}  // namespace quenzil::app
