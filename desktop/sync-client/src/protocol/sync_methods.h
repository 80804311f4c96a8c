// The seventeen methods of sync.v1.SyncService: request and response types,
// streaming kind and method path. The call layer is generic over these
// descriptors; the codec and its tests use the list to cover every message.
#pragma once

#include <string_view>

#include "sync-client/src/protocol/sync_messages.h"

namespace quenzil::protocol {

enum class CallKind { kUnary, kServerStreaming, kClientStreaming };

// X(method, request, response, kind) for every method, in service order. For
// streamed methods the request or response is one element of the stream.
#define QZ_SYNC_METHODS(X)                                                              \
  X(ListChanges, ListChangesRequest, ListChangesResponse, kUnary)                       \
  X(AcknowledgeCursor, AcknowledgeCursorRequest, AcknowledgeCursorResponse, kUnary)     \
  X(ListTree, ListTreeRequest, ListTreeResponse, kUnary)                                \
  X(GetItem, GetItemRequest, GetItemResponse, kUnary)                                   \
  X(DownloadRevision, DownloadRevisionRequest, DownloadRevisionChunk, kServerStreaming) \
  X(OpenReadSession, OpenReadSessionRequest, OpenReadSessionResponse, kUnary)           \
  X(ReadRange, ReadRangeRequest, ReadRangeChunk, kServerStreaming)                      \
  X(CloseReadSession, CloseReadSessionRequest, CloseReadSessionResponse, kUnary)        \
  X(BeginUpload, BeginUploadRequest, BeginUploadResponse, kUnary)                       \
  X(UploadChunks, UploadChunkRequest, UploadChunkResponse, kClientStreaming)            \
  X(CommitUpload, CommitUploadRequest, CommitUploadResponse, kUnary)                    \
  X(AbortUpload, AbortUploadRequest, AbortUploadResponse, kUnary)                       \
  X(CreateFolder, CreateFolderRequest, CreateFolderResponse, kUnary)                    \
  X(MoveItem, MoveItemRequest, MoveItemResponse, kUnary)                                \
  X(DeleteItem, DeleteItemRequest, DeleteItemResponse, kUnary)                          \
  X(SetSelectedSpaces, SetSelectedSpacesRequest, SetSelectedSpacesResponse, kUnary)     \
  X(ListSelectedSpaces, ListSelectedSpacesRequest, ListSelectedSpacesResponse, kUnary)

// One descriptor type per method, e.g. methods::ListChanges::path is
// "/sync.v1.SyncService/ListChanges".
namespace methods {
#define QZ_DECLARE_SYNC_METHOD(method, request, response, call_kind)          \
  struct method {                                                             \
    using Request = request;                                                  \
    using Response = response;                                                \
    static constexpr std::string_view name = #method;                         \
    static constexpr std::string_view path = "/sync.v1.SyncService/" #method; \
    static constexpr CallKind kind = CallKind::call_kind;                     \
  };
QZ_SYNC_METHODS(QZ_DECLARE_SYNC_METHOD)
#undef QZ_DECLARE_SYNC_METHOD
}  // namespace methods

}  // namespace quenzil::protocol
