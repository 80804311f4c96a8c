/*
 * Builds, finds and drops the failed-list records that stand for refusals. A refusal is stored as
 * a mutation that no session queues: either a folder creation with an empty parent, or a new
 * upload with no bytes, no stored part, no item id and no mime type. refusal_key turns any record
 * back into a "/"-separated path, looking up a real parent through the engine's items when there
 * is one. add_refusal uses these keys to skip duplicates, and both drop functions use them to
 * match by path. Every function takes the engine already locked and saves nothing.
 */
#include "app/src/ondemand/refusal_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/sync_files/key_paths.h"
#include "base/uuid.h"
#include "sync-client/src/engine/upload_chunks.h"

namespace quenzil::app {
namespace {

// refusal_text writes this text into folder messages and refused_folder_reason slices the reason
// out after it, so the two must use the same text.
constexpr std::string_view kFolderRefusalMiddle = ": the folder was not created on the server: ";

// The folder item and the name a refusal names.
std::pair<std::string_view, std::string_view> refused_place(const store::PendingMutation& mutation) {
  // Reached only after is_refusal, which is true only for a folder creation or a QueuedUpload, so
  // the std::get below always finds an upload.
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) return {folder->parent_item_id, folder->name};
  const store::UploadRequest& upload = std::get<store::QueuedUpload>(mutation).upload;
  return {upload.parent_item_id, upload.name};
}

}  // namespace

bool is_refusal(const store::PendingMutation& mutation) {
  if (const auto* folder = std::get_if<store::CreateFolderInput>(&mutation)) return folder->parent_item_id.empty();
  const auto* upload = std::get_if<store::QueuedUpload>(&mutation);
  // All four conditions must hold; an upload with any bytes, a stored part, an item id or a type
  // is a real upload.
  return upload != nullptr && !upload->stored && upload->bytes.empty() && !upload->upload.item_id &&
         upload->upload.mime_type.empty();
}

std::optional<std::string> refusal_path(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  if (!is_refusal(mutation)) return std::nullopt;
  const auto [parent_item_id, name] = refused_place(mutation);
  // An empty parent means the name already holds the whole path, as add_refusal writes it. With a
  // parent, the parent's path is joined to the name: parent "Team" and name "y.txt" give
  // "Team/y.txt", and a parent with an empty path gives just "y.txt".
  if (parent_item_id.empty()) return std::string(name);
  const auto parent = engine.state().items.find(std::string(parent_item_id));
  // When the parent is unknown the result is none, so that record matches no key in the lookups
  // and drops below.
  if (parent == engine.state().items.end()) return std::nullopt;
  return parent->second.path.empty() ? std::string(name) : parent->second.path + "/" + std::string(name);
}

std::optional<std::string> refusal_key(const engine::SyncEngine& engine, const store::PendingMutation& mutation) {
  std::optional<std::string> key = refusal_path(engine, mutation);
  // Turns separators into the key spelling: "Team\y.txt" becomes "Team/y.txt".
  if (key) std::replace(key->begin(), key->end(), '\\', '/');
  return key;
}

std::string refusal_text(std::string_view key, bool is_folder, std::string_view reason) {
  return is_folder ? fmt::format("{}{}{}", key, kFolderRefusalMiddle, reason) : fmt::format("{}: {}", key, reason);
}

// The nearest refused folder wins. For key "A/B/c.txt" with both "A" and "A/B" refused, "A/B" is
// taken because its longer length beats found_length. The '/' check keeps "AB/x" from counting as
// under "A", and the size check leaves out the folder itself.
std::optional<std::string> refused_folder_reason(const engine::SyncEngine& engine, std::string_view key) {
  std::optional<std::string> found;
  size_t found_length = 0;
  for (const store::FailedMutationRecord& record : engine.state().failed_mutations) {
    if (!std::holds_alternative<store::CreateFolderInput>(record.mutation)) continue;
    const std::optional<std::string> folder = refusal_key(engine, record.mutation);
    if (!folder || folder->size() <= found_length || key.size() <= folder->size() || !key.starts_with(*folder) ||
        key[folder->size()] != '/') {
      continue;
    }
    const std::string start = *folder + std::string(kFolderRefusalMiddle);
    // Only a message that starts with the folder's key and the middle text yields a reason; a
    // record of that folder with any other text is passed over.
    if (!record.message.starts_with(start)) continue;
    found = record.message.substr(start.size());
    found_length = folder->size();
  }
  return found;
}

base::Result<bool> add_refusal(engine::SyncEngine& engine, std::string path, bool is_folder, std::string text,
                               uint64_t now_ms) {
  std::string key = path;
  std::replace(key.begin(), key.end(), '\\', '/');
  // Any existing refusal of the normalized path makes the call return false before a new id is
  // made or anything is added.
  for (const store::FailedMutationRecord& record : engine.state().failed_mutations) {
    if (refusal_key(engine, record.mutation) == key) return false;
  }
  // If making the id fails, the error returns here and nothing has been added.
  QZ_TRY(std::string id, base::new_uuid_v4());
  // The name keeps the path as given, with its own separators. The empty parent is what lets
  // refusal_path return that name as the whole path.
  store::PendingMutation refused =
      is_folder ? store::PendingMutation(store::CreateFolderInput{.parent_item_id = {}, .name = std::move(path)})
                : store::PendingMutation(store::QueuedUpload{.upload = {.item_id = std::nullopt,
                                                                        .parent_item_id = {},
                                                                        .name = std::move(path),
                                                                        .expected_base_revision = std::nullopt,
                                                                        .mime_type = {}},
                                                             .bytes = {},
                                                             .chunk_size = engine::kUploadChunkSize,
                                                             .stored = std::nullopt});
  // The record is written as Terminal with no attempts, queued and failed at the same moment.
  engine.add_failed_mutation(store::FailedMutationRecord{
      .mutation_id = std::move(id),
      .queued_at_ms = now_ms,
      .attempt_count = 0,
      .last_attempt_at_ms = std::nullopt,
      .failed_at_ms = now_ms,
      .failure_kind = store::FailureKind::Terminal,
      .mutation = std::move(refused),
      .message = std::move(text),
  });
  return true;
}

bool drop_refusals_at(engine::SyncEngine& engine, std::string_view key) {
  std::vector<store::FailedMutationRecord>& failed = engine.failed_mutations();
  const size_t before = failed.size();
  // Records that are not refusals, or whose parent is unknown, have no key and never equal `key`.
  std::erase_if(failed, [&](const store::FailedMutationRecord& record) { return refusal_key(engine, record.mutation) == key; });
  return failed.size() != before;
}

bool drop_refusals_within(engine::SyncEngine& engine, std::string_view key) {
  // An empty key drops nothing and returns false.
  if (key.empty()) return false;
  std::vector<store::FailedMutationRecord>& failed = engine.failed_mutations();
  const size_t before = failed.size();
  std::erase_if(failed, [&](const store::FailedMutationRecord& record) {
    const std::optional<std::string> at = refusal_key(engine, record.mutation);
    // Uses key_at_or_below on each refusal's key; records without a key are kept.
    return at && key_at_or_below(*at, key);
  });
  return failed.size() != before;
}

}  // namespace quenzil::app
