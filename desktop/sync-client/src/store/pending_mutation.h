// A local change queued for the server, and its bookkeeping while queued
// (PendingMutationRecord) or after it was given up (FailedMutationRecord).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "sync-client/src/store/upload_bytes.h"

namespace quenzil::store {

struct UploadRequest {
  std::optional<std::string> item_id;  // absent for a new file
  std::string parent_item_id;
  std::string name;
  std::optional<std::string> expected_base_revision;
  std::string mime_type;
  bool operator==(const UploadRequest&) const = default;
};

// Where a queued upload's content lies when the store keeps it
// (upload_content.h) rather than its record, with the content's length and
// SHA-256.
struct StoredContent {
  std::string key;  // the mutation id of the record it was stored for
  uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
  bool operator==(const StoredContent&) const = default;
};

struct QueuedUpload {
  UploadRequest upload;
  UploadBytes bytes;  // the whole content as read when queued
  uint64_t chunk_size = 0;
  // Set when the content lies in the store, in pieces of `chunk_size` under
  // the record's mutation id, instead of in `bytes` (then empty): how the
  // main engine queues files, so that none is ever held in memory whole.
  // A record that keeps its id keeps its content (moved to the failed list
  // and queued again).
  std::optional<StoredContent> stored;
  bool operator==(const QueuedUpload&) const = default;
};

// The length of an upload's content, wherever it is kept.
uint64_t queued_content_size(const QueuedUpload& upload);
// The SHA-256 of an upload's content as lower-case hexadecimal, wherever it
// is kept (hashed from `bytes` when they hold it).
std::string queued_content_sha256(const QueuedUpload& upload);

struct CreateFolderInput {
  std::string parent_item_id;
  std::string name;
  bool operator==(const CreateFolderInput&) const = default;
};

struct MoveRequest {
  std::string item_id;
  std::string new_parent_item_id;
  std::string new_name;
  std::optional<std::string> expected_revision;
  bool operator==(const MoveRequest&) const = default;
};

struct DeleteRequest {
  std::string item_id;
  std::optional<std::string> expected_revision;
  bool operator==(const DeleteRequest&) const = default;
};

// Exactly one of the four kinds, in this order (the variant index is the kind).
using PendingMutation = std::variant<QueuedUpload, CreateFolderInput, MoveRequest, DeleteRequest>;

// "upload", "create_folder", "move" or "delete".
std::string_view mutation_kind_word(const PendingMutation& mutation);

// Every text of a change goes to the server as a protocol string, which must
// be UTF-8, as the client requires of the server's strings. The first text
// that is not fails with "cannot queue <kind word>: <field> is not valid
// UTF-8"; the engine checks before it queues, so such a change never enters
// the queue.
base::Status check_mutation_texts(const PendingMutation& mutation);

struct PendingMutationRecord {
  std::string mutation_id;
  uint64_t queued_at_ms = 0;
  uint32_t attempt_count = 0;
  std::optional<uint64_t> last_attempt_at_ms;
  std::optional<uint64_t> next_attempt_at_ms;  // absent = due at once
  std::optional<std::string> last_error;
  PendingMutation mutation;
  bool operator==(const PendingMutationRecord&) const = default;
};

enum class FailureKind : uint8_t { Retryable = 0, Terminal = 1 };

struct FailedMutationRecord {
  std::string mutation_id;
  uint64_t queued_at_ms = 0;
  uint32_t attempt_count = 0;
  std::optional<uint64_t> last_attempt_at_ms;
  uint64_t failed_at_ms = 0;
  FailureKind failure_kind = FailureKind::Retryable;
  PendingMutation mutation;
  std::string message;
  bool operator==(const FailedMutationRecord&) const = default;
};

}  // namespace quenzil::store
