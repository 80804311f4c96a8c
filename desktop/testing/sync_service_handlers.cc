/*
 * Runs the SyncService methods against the drive model without any transport. handle_sync_call
 * parses the serialized request messages of one call, calls the matching DriveModel method and
 * returns the serialized replies with the final status. Unary methods go through unary(), which
 * demands exactly one request, and then(), which turns a model Result into a protobuf reply or
 * passes its error on to to_grpc_status. DownloadRevision and ReadRange cut their content into
 * pieces with chunked(), and UploadChunks feeds each incoming chunk to the model in order.
 * clear_end_flag rewrites one serialized stream message so that it no longer marks the end of its
 * stream.
 */
#include "testing/sync_service_handlers.h"

#include <algorithm>

#include "testing/status_error.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::testkit {
namespace {

namespace pb = sync_pb::v1;

// Copies every field of a model item into its message. lock_state is written only when the model
// item has one, so an item without it leaves the lock_state sub-message unset on the wire rather
// than empty.
pb::SyncItem to_proto(const SyncItem& item) {
  pb::SyncItem out;
  out.set_item_id(item.item_id);
  out.set_space_id(item.space_id);
  out.set_parent_item_id(item.parent_item_id);
  out.set_name(item.name);
  out.set_item_type(item.item_type);
  out.set_path(item.path);
  out.set_revision_id(item.revision_id);
  out.set_content_hash(item.content_hash);
  out.set_size_bytes(item.size_bytes);
  out.set_mime_type(item.mime_type);
  out.set_deleted(item.deleted);
  out.set_read_only(item.read_only);
  out.set_updated_at(item.updated_at);
  if (item.lock_state) {
    const auto& lock = *item.lock_state;
    auto* state = out.mutable_lock_state();
    state->set_is_locked(lock.is_locked);
    state->set_locked_by_user_id(lock.locked_by_user_id);
    state->set_locked_by_display_name(lock.locked_by_display_name);
    state->set_locked_by_device_id(lock.locked_by_device_id);
    state->set_acquired_at_epoch_ms(lock.acquired_at_epoch_ms);
    state->set_expires_at_epoch_ms(lock.expires_at_epoch_ms);
    state->set_lock_reason(lock.lock_reason);
  }
  out.set_metadata_version(item.metadata_version);
  out.set_permissions_version(item.permissions_version);
  return out;
}

// The nested item is copied only when the event carries one; otherwise the item field stays unset.
pb::ChangeEvent to_proto(const ChangeEvent& event) {
  pb::ChangeEvent out;
  out.set_sequence(event.sequence);
  out.set_cursor(event.cursor);
  out.set_item_id(event.item_id);
  out.set_kind(event.kind);
  if (event.item) *out.mutable_item() = to_proto(*event.item);
  out.set_occurred_at(event.occurred_at);
  out.set_previous_parent_item_id(event.previous_parent_item_id);
  out.set_previous_name(event.previous_name);
  out.set_previous_path(event.previous_path);
  out.set_heartbeat(event.heartbeat);
  return out;
}

// Appends one SpaceRef per model space, in the same order. It adds to what `out` already holds, so
// callers pass a fresh field.
void add_spaces(const std::vector<SpaceRef>& spaces,
                google::protobuf::RepeatedPtrField<pb::SpaceRef>* out) {
  for (const auto& space : spaces) {
    auto* ref = out->Add();
    ref->set_item_id(space.item_id);
    ref->set_name(space.name);
    ref->set_path(space.path);
    ref->set_read_only(space.read_only);
    ref->set_updated_at(space.updated_at);
  }
}

// Result<T> and a function of T to Result<U>.
template <typename T, typename Fn>
auto then(Result<T> result, Fn&& fn) -> Result<std::invoke_result_t<Fn, const T&>> {
  // An error is moved through unchanged and fn runs only on success. fn sees the value as const
  // T&, and whatever it returns becomes the value type of the new Result.
  if (!result) return std::unexpected(std::move(result).error());
  return fn(*result);
}

// Shared by every handler for a wrong request count or bytes that do not parse; model errors never
// produce it.
grpc::Status malformed_request() {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "malformed request message");
}

// One request in, one reply (or a status) out. `fn` maps the parsed request
// to Result<Reply>.
template <typename Request, typename Fn>
CallReply unary(const std::vector<std::string>& requests, Fn&& fn) {
  Request request;
  // Zero or several messages on a unary call fail the same way as unparseable bytes, before the
  // model is touched.
  if (requests.size() != 1 || !request.ParseFromString(requests.front())) {
    return {{}, malformed_request()};
  }
  auto reply = fn(request);
  // Model errors become gRPC statuses through to_grpc_status and send no message. Success sends
  // exactly one.
  if (!reply) return {{}, to_grpc_status(reply.error())};
  return {{reply->SerializeAsString()}, grpc::Status::OK};
}

// `bytes` cut into messages of at most `chunk_size` bytes; empty content is
// one empty message, so a stream always has a last message to flag.
template <typename Fn>
std::vector<std::string> chunked(const std::string& bytes, std::size_t chunk_size, Fn&& make) {
  std::vector<std::string> messages;
  // A chunk size of 0 is treated as 1, so the loop always advances.
  const std::size_t size = std::max<std::size_t>(chunk_size, 1);
  std::size_t offset = 0;
  // A do-while loop, so that empty content still yields one message. Example: 10 bytes with
  // chunk_size 4 give pieces of 4, 4 and 2 bytes at offsets 0, 4 and 8, and only the third is
  // flagged last. 0 bytes give one empty piece at offset 0, flagged last.
  do {
    const std::size_t length = std::min(size, bytes.size() - offset);
    const bool last = offset + length == bytes.size();
    // make receives the offset within `bytes`, not within the item, so callers add any base offset
    // themselves.
    messages.push_back(make(bytes.substr(offset, length), offset, last).SerializeAsString());
    offset += length;
  } while (offset < bytes.size());
  return messages;
}

CallReply download_revision(DriveModel& model, const std::vector<std::string>& requests,
                            std::size_t chunk_size) {
  pb::DownloadRevisionRequest request;
  if (requests.size() != 1 || !request.ParseFromString(requests.front())) {
    return {{}, malformed_request()};
  }
  // A missing item or revision ends the call with the model's status and no stream messages.
  auto content = model.revision_content(request.item_id(), request.revision_id());
  if (!content) return {{}, to_grpc_status(content.error())};
  auto messages =
      chunked(content->bytes, chunk_size, [&](std::string piece, std::size_t offset, bool last) {
        pb::DownloadRevisionChunk chunk;
        chunk.set_chunk(std::move(piece));
        chunk.set_offset(offset);
        chunk.set_eof(last);
        // Only the first piece names the type, as real servers do.
        if (offset == 0) chunk.set_mime_type(content->mime_type);
        chunk.set_item_id(content->item_id);
        chunk.set_revision_id(content->revision_id);
        return chunk;
      });
  return {std::move(messages), grpc::Status::OK};
}

CallReply read_range(DriveModel& model, const std::vector<std::string>& requests,
                     std::size_t chunk_size) {
  pb::ReadRangeRequest request;
  if (requests.size() != 1 || !request.ParseFromString(requests.front())) {
    return {{}, malformed_request()};
  }
  // Chunking follows the size of what the model returns, not the length the request asked for.
  auto bytes = model.read_range(request.session_id(), request.item_id(), request.revision_id(),
                                request.offset(), request.length());
  if (!bytes) return {{}, to_grpc_status(bytes.error())};
  auto messages =
      chunked(*bytes, chunk_size, [&](std::string piece, std::size_t offset, bool last) {
        pb::ReadRangeChunk chunk;
        // Pieces are numbered from the start of the returned bytes, so the request offset is
        // added. A request at offset 100 with chunk_size 4 and 10 bytes back yields offsets 100,
        // 104 and 108.
        chunk.set_offset(request.offset() + offset);
        chunk.set_data(std::move(piece));
        chunk.set_is_last(last);
        return chunk;
      });
  return {std::move(messages), grpc::Status::OK};
}

// Chunks are applied as they come; the first bad one ends the call with its
// status, and what came before it stays in the session.
CallReply upload_chunks(DriveModel& model, const std::vector<std::string>& requests) {
  // One response covers the whole stream. Its session id comes from the first chunk, and
  // bytes_received holds the model's count after the latest chunk it accepted.
  pb::UploadChunkResponse response;
  for (const auto& bytes : requests) {
    pb::UploadChunkRequest chunk;
    if (!chunk.ParseFromString(bytes)) return {{}, malformed_request()};
    // The first chunk fixes the session, and each later chunk must name the same one.
    if (response.upload_session_id().empty()) {
      response.set_upload_session_id(chunk.upload_session_id());
    } else if (chunk.upload_session_id() != response.upload_session_id()) {
      return {{},
              grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                           "one stream carries chunks of one upload session")};
    }
    // Each chunk goes to the model with its own offset. The count reported back is the model's,
    // not a sum of data sizes computed here.
    auto received =
        model.append_upload_chunk(chunk.upload_session_id(), chunk.offset(), chunk.data());
    if (!received) return {{}, to_grpc_status(received.error())};
    response.set_bytes_received(*received);
  }
  // A stream that sent no chunks reaches this point with an empty session id and OK.
  return {{response.SerializeAsString()}, grpc::Status::OK};
}

}  // namespace

// `requests` holds the call's messages in arrival order. chunk_size matters only to the two
// server-streaming methods.
CallReply handle_sync_call(SyncMethod method, DriveModel& model,
                           const std::vector<std::string>& requests, std::size_t chunk_size) {
  switch (method) {
    case SyncMethod::kListChanges:
      // The cursor, the page size and the device id from the request context go to the model. The
      // page's events and next cursor become the reply.
      return unary<pb::ListChangesRequest>(requests, [&](const auto& request) {
        return then(model.list_changes(request.cursor(), request.page_size(), request.context().device_id()),
                    [](const ChangePage& page) {
                      pb::ListChangesResponse response;
                      for (const auto& event : page.changes)
                        *response.add_changes() = to_proto(event);
                      response.set_next_cursor(page.next_cursor);
                      return response;
                    });
      });
    case SyncMethod::kAcknowledgeCursor:
      return unary<pb::AcknowledgeCursorRequest>(requests, [&](const auto& request) {
        // Whatever the model does with the cursor, the reply is an empty response with OK, so this
        // call cannot fail once it parses.
        model.acknowledge_cursor(request.context().device_id(), request.cursor());
        return Result<pb::AcknowledgeCursorResponse>(pb::AcknowledgeCursorResponse());
      });
    case SyncMethod::kListTree:
      return unary<pb::ListTreeRequest>(requests, [&](const auto& request) {
        return then(model.list_tree(request.space_id(), request.parent_item_id(),
                                    request.page_token(), request.page_size()),
                    [](const TreePage& page) {
                      pb::ListTreeResponse response;
                      for (const auto& item : page.items) *response.add_items() = to_proto(item);
                      response.set_next_page_token(page.next_page_token);
                      return response;
                    });
      });
    case SyncMethod::kGetItem:
      return unary<pb::GetItemRequest>(requests, [&](const auto& request) {
        return then(model.get_item(request.item_id()), [](const SyncItem& item) {
          pb::GetItemResponse response;
          *response.mutable_item() = to_proto(item);
          return response;
        });
      });
    case SyncMethod::kDownloadRevision:
      return download_revision(model, requests, chunk_size);
    case SyncMethod::kOpenReadSession:
      return unary<pb::OpenReadSessionRequest>(requests, [&](const auto& request) {
        return then(model.open_read_session(request.item_id(), request.revision_id()),
                    [](const ReadSessionInfo& info) {
                      pb::OpenReadSessionResponse response;
                      response.set_session_id(info.session_id);
                      response.set_content_revision_id(info.content_revision_id);
                      response.set_size_bytes(info.size_bytes);
                      response.set_content_hash(info.content_hash);
                      response.set_expires_at_epoch_ms(info.expires_at_epoch_ms);
                      return response;
                    });
      });
    case SyncMethod::kReadRange:
      return read_range(model, requests, chunk_size);
    case SyncMethod::kCloseReadSession:
      return unary<pb::CloseReadSessionRequest>(requests, [&](const auto& request) {
        pb::CloseReadSessionResponse response;
        // Closing a read session and aborting an upload have no error path through the model.
        // Their boolean goes into the reply and the status stays OK.
        response.set_closed(model.close_read_session(request.session_id(), request.reason()));
        return Result<pb::CloseReadSessionResponse>(response);
      });
    case SyncMethod::kBeginUpload:
      return unary<pb::BeginUploadRequest>(requests, [&](const auto& request) {
        // The request fields are listed by position, so their order must match the order
        // UploadStart expects.
        const UploadStart start{request.item_id(), request.parent_item_id(), request.name(),
                                request.expected_base_revision(), request.mime_type()};
        return then(model.begin_upload(start), [](const std::string& session_id) {
          pb::BeginUploadResponse response;
          response.set_upload_session_id(session_id);
          return response;
        });
      });
    case SyncMethod::kUploadChunks:
      return upload_chunks(model, requests);
    case SyncMethod::kCommitUpload:
      return unary<pb::CommitUploadRequest>(requests, [&](const auto& request) {
        return then(model.commit_upload(request.upload_session_id()),
                    [](const CommitResult& result) {
                      pb::CommitUploadResponse response;
                      response.set_outcome(result.outcome);
                      *response.mutable_item() = to_proto(result.item);
                      response.set_applied_revision_id(result.applied_revision_id);
                      response.set_conflict_reason(result.conflict_reason);
                      return response;
                    });
      });
    case SyncMethod::kAbortUpload:
      return unary<pb::AbortUploadRequest>(requests, [&](const auto& request) {
        pb::AbortUploadResponse response;
        response.set_aborted(model.abort_upload(request.upload_session_id()));
        return Result<pb::AbortUploadResponse>(response);
      });
    case SyncMethod::kCreateFolder:
      return unary<pb::CreateFolderRequest>(requests, [&](const auto& request) {
        return then(model.create_client_folder(request.parent_item_id(), request.name()),
                    [](const SyncItem& item) {
                      pb::CreateFolderResponse response;
                      *response.mutable_item() = to_proto(item);
                      return response;
                    });
      });
    case SyncMethod::kMoveItem:
      return unary<pb::MoveItemRequest>(requests, [&](const auto& request) {
        return then(model.move_item(request.item_id(), request.new_parent_item_id(),
                                    request.new_name(), request.expected_revision()),
                    [](const SyncItem& item) {
                      pb::MoveItemResponse response;
                      *response.mutable_item() = to_proto(item);
                      return response;
                    });
      });
    case SyncMethod::kDeleteItem:
      return unary<pb::DeleteItemRequest>(requests, [&](const auto& request) {
        // The bool comes out of the model's Result, so an error status and a false `deleted` field
        // are separate outcomes.
        return then(model.delete_item(request.item_id(), request.expected_revision()),
                    [](bool deleted) {
                      pb::DeleteItemResponse response;
                      response.set_deleted(deleted);
                      return response;
                    });
      });
    case SyncMethod::kSetSelectedSpaces:
      return unary<pb::SetSelectedSpacesRequest>(requests, [&](const auto& request) {
        // The repeated field is copied into a vector, the form set_selected_spaces takes.
        const std::vector<std::string> ids(request.space_ids().begin(), request.space_ids().end());
        return then(model.set_selected_spaces(ids, request.context().device_id()),
                    [](const std::vector<SpaceRef>& spaces) {
          pb::SetSelectedSpacesResponse response;
          add_spaces(spaces, response.mutable_spaces());
          return response;
        });
      });
    case SyncMethod::kListSelectedSpaces:
      return unary<pb::ListSelectedSpacesRequest>(requests, [&](const auto& request) {
        pb::ListSelectedSpacesResponse response;
        // Unlike SetSelectedSpaces, this has no error path: the model returns the list directly.
        add_spaces(model.selected_spaces(request.context().device_id()), response.mutable_spaces());
        return Result<pb::ListSelectedSpacesResponse>(response);
      });
  }
  // Reached only for a value outside the enumerators, since every listed case returns inside the
  // switch.
  return {{}, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method")};
}

// Parses the message, clears the flag and serializes it again. A message that does not parse is
// left unchanged, as are the messages of every other method.
void clear_end_flag(SyncMethod method, std::string& message) {
  if (method == SyncMethod::kDownloadRevision) {
    pb::DownloadRevisionChunk chunk;
    if (chunk.ParseFromString(message)) {
      chunk.set_eof(false);
      message = chunk.SerializeAsString();
    }
  } else if (method == SyncMethod::kReadRange) {
    pb::ReadRangeChunk chunk;
    if (chunk.ParseFromString(message)) {
      chunk.set_is_last(false);
      message = chunk.SerializeAsString();
    }
  }
}

}  // namespace quenzil::testkit
