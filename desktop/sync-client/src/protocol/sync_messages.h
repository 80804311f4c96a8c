// The request and response messages of sync.v1.SyncService as plain values.
// The engine fills the requests and reads the responses; wire_codec.h turns
// them into bytes and back. The records they share (SyncItem, ChangeEvent,
// ...) live in sync_records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync-client/src/protocol/sync_records.h"

namespace quenzil::protocol {

// ---- Requests. `context` is always sent by the requests that have one. ----

struct ListChangesRequest {
  // Field order is the order of aggregate initialization, and callers fill these messages
  // positionally (the tests write ListChangesRequest{context, "", 500}). Reordering the fields of
  // any message here silently reassigns such initializers.
  RequestContext context;
  std::string cursor;  // empty: start of the feed
  uint32_t page_size = 0;
  // The defaulted equality compares every member in declaration order, so a field added to any
  // message here takes part in == with no further code.
  bool operator==(const ListChangesRequest&) const = default;
};

struct AcknowledgeCursorRequest {
  RequestContext context;
  std::string cursor;
  bool operator==(const AcknowledgeCursorRequest&) const = default;
};

struct ListTreeRequest {
  RequestContext context;
  std::string space_id;
  std::string parent_item_id;  // empty: the space's top level
  std::string page_token;      // empty: the first page
  uint32_t page_size = 0;
  bool operator==(const ListTreeRequest&) const = default;
};

struct GetItemRequest {
  RequestContext context;
  std::string item_id;
  bool operator==(const GetItemRequest&) const = default;
};

// Unlike most requests, this one carries no RequestContext. The tests send it with an empty
// revision_id as well as with the item's revision_id, and both stream the file's content.
struct DownloadRevisionRequest {
  std::string item_id;
  std::string revision_id;
  bool operator==(const DownloadRevisionRequest&) const = default;
};

struct OpenReadSessionRequest {
  RequestContext context;
  std::string item_id;
  std::string revision_id;
  bool operator==(const OpenReadSessionRequest&) const = default;
};

// session_id and revision_id come from an OpenReadSessionResponse (its session_id and
// content_revision_id). offset and length pick the byte range, e.g. 0 and 5 for the first five
// bytes.
struct ReadRangeRequest {
  std::string session_id;
  std::string item_id;
  std::string revision_id;
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const ReadRangeRequest&) const = default;
};

inline constexpr const char* kCloseReasonCompleted = "completed";
inline constexpr const char* kCloseReasonCancelledByOs = "cancelled_by_os";

struct CloseReadSessionRequest {
  std::string session_id;
  std::string reason;  // kCloseReasonCompleted or kCloseReasonCancelledByOs
  bool operator==(const CloseReadSessionRequest&) const = default;
};

// The upload_session_id in its response is the key that UploadChunkRequest, CommitUploadRequest
// and AbortUploadRequest carry; the chunks themselves go over a separate UploadChunks stream.
struct BeginUploadRequest {
  RequestContext context;
  std::string item_id;  // empty for a new file
  std::string parent_item_id;
  std::string name;
  std::string expected_base_revision;  // empty if none
  std::string mime_type;
  bool operator==(const BeginUploadRequest&) const = default;
};

struct UploadChunkRequest {
  std::string upload_session_id;
  // The position of data within the upload: the tests send "abc" at 0 and then "defg" at 3, after
  // which the server reports 7 bytes received.
  uint64_t offset = 0;
  // std::string holds arbitrary bytes here, zero bytes included; its size() is the chunk length.
  std::string data;  // raw bytes
  bool operator==(const UploadChunkRequest&) const = default;
};

struct CommitUploadRequest {
  std::string upload_session_id;
  bool operator==(const CommitUploadRequest&) const = default;
};

struct AbortUploadRequest {
  RequestContext context;
  std::string upload_session_id;
  bool operator==(const AbortUploadRequest&) const = default;
};

struct CreateFolderRequest {
  std::string parent_item_id;
  std::string name;
  bool operator==(const CreateFolderRequest&) const = default;
};

struct MoveItemRequest {
  std::string item_id;
  std::string new_parent_item_id;
  std::string new_name;
  std::string expected_revision;  // empty if none
  bool operator==(const MoveItemRequest&) const = default;
};

struct DeleteItemRequest {
  std::string item_id;
  std::string expected_revision;  // empty if none
  bool operator==(const DeleteItemRequest&) const = default;
};

struct SetSelectedSpacesRequest {
  RequestContext context;
  std::vector<std::string> space_ids;  // in the caller's order
  bool operator==(const SetSelectedSpacesRequest&) const = default;
};

struct ListSelectedSpacesRequest {
  RequestContext context;
  bool operator==(const ListSelectedSpacesRequest&) const = default;
};

// ---- Responses (and the elements of streamed responses). ----

struct ListChangesResponse {
  std::vector<ChangeEvent> changes;  // feed order
  std::string next_cursor;
  bool operator==(const ListChangesResponse&) const = default;
};

struct AcknowledgeCursorResponse {
  bool operator==(const AcknowledgeCursorResponse&) const = default;
};

struct ListTreeResponse {
  std::vector<SyncItem> items;
  std::string next_page_token;  // empty on the last page
  bool operator==(const ListTreeResponse&) const = default;
};

struct GetItemResponse {
  // Empty when the response carries no item, as a padded empty GetItemResponse decodes in the
  // tests; check it before use.
  std::optional<SyncItem> item;
  bool operator==(const GetItemResponse&) const = default;
};

// One element of the DownloadRevision stream. Concatenated in arrival order, the chunks give the
// revision's bytes, and in the tests the last one has eof set.
struct DownloadRevisionChunk {
  // Only a non-empty chunk counts as progress against the call's idle limit (content_of in the
  // client).
  std::string chunk;  // raw bytes
  uint64_t offset = 0;
  bool eof = false;
  std::string mime_type;  // may be empty on some chunks
  std::string item_id;
  std::string revision_id;
  bool operator==(const DownloadRevisionChunk&) const = default;
};

struct OpenReadSessionResponse {
  std::string session_id;
  std::string content_revision_id;
  uint64_t size_bytes = 0;
  std::string content_hash;
  std::string signed_download_url;
  uint64_t expires_at_epoch_ms = 0;
  bool operator==(const OpenReadSessionResponse&) const = default;
};

struct ReadRangeChunk {
  uint64_t offset = 0;
  std::string data;  // raw bytes
  // The ReadRange counterpart of DownloadRevisionChunk::eof. Here too, only non-empty data counts
  // as progress for the idle limit.
  bool is_last = false;
  bool operator==(const ReadRangeChunk&) const = default;
};

struct CloseReadSessionResponse {
  bool closed = false;
  bool operator==(const CloseReadSessionResponse&) const = default;
};

struct BeginUploadResponse {
  std::string upload_session_id;
  bool operator==(const BeginUploadResponse&) const = default;
};

struct UploadChunkResponse {
  std::string upload_session_id;
  uint64_t bytes_received = 0;
  bool operator==(const UploadChunkResponse&) const = default;
};

inline constexpr int32_t kCommitOutcomeConflictedCopy = 3;

struct CommitUploadResponse {
  // outcome keeps the raw number from the wire, so values with no named constant here pass through
  // unchanged.
  int32_t outcome = 0;  // kCommitOutcomeConflictedCopy: stored as a conflicted copy
  std::optional<SyncItem> item;
  std::string applied_revision_id;
  std::string conflict_reason;
  bool operator==(const CommitUploadResponse&) const = default;
};

struct AbortUploadResponse {
  bool aborted = false;
  bool operator==(const AbortUploadResponse&) const = default;
};

struct CreateFolderResponse {
  std::optional<SyncItem> item;
  bool operator==(const CreateFolderResponse&) const = default;
};

struct MoveItemResponse {
  std::optional<SyncItem> item;
  bool operator==(const MoveItemResponse&) const = default;
};

struct DeleteItemResponse {
  bool deleted = false;
  bool operator==(const DeleteItemResponse&) const = default;
};

struct SetSelectedSpacesResponse {
  // In the tests, selecting one space gives back that one space with its item_id and name.
  std::vector<SpaceRef> spaces;
  bool operator==(const SetSelectedSpacesResponse&) const = default;
};

struct ListSelectedSpacesResponse {
  std::vector<SpaceRef> spaces;
  bool operator==(const ListSelectedSpacesResponse&) const = default;
};

}  // namespace quenzil::protocol
