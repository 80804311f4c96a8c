// The 17 methods of sync.v1.SyncService as a closed set, so the test server's
// dispatch, its fault script and its request log name methods without typos.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quenzil::testkit {

// Enumerator order matters: each value is the index of its row in kSyncMethods, which method_info
// reads directly. A new method needs its enumerator and its table row at the same position, and a
// larger kSyncMethodCount.
enum class SyncMethod {
  kListChanges,
  kAcknowledgeCursor,
  kListTree,
  kGetItem,
  kDownloadRevision,
  kOpenReadSession,
  kReadRange,
  kCloseReadSession,
  kBeginUpload,
  kUploadChunks,
  kCommitUpload,
  kAbortUpload,
  kCreateFolder,
  kMoveItem,
  kDeleteItem,
  kSetSelectedSpaces,
  kListSelectedSpaces,
};

// Unary is one request and one reply; server streaming is one request and many replies; client
// streaming is many requests and one reply.
enum class CallKind { kUnary, kServerStreaming, kClientStreaming };

// Must equal the number of SyncMethod enumerators, since it sizes the table that method_info
// indexes by enum value.
inline constexpr std::size_t kSyncMethodCount = 17;

struct SyncMethodInfo {
  SyncMethod method;
  std::string_view name;
  CallKind kind;
};

// Row i describes the enumerator whose value is i. The name is the last segment of the call path.
inline constexpr std::array<SyncMethodInfo, kSyncMethodCount> kSyncMethods = {{
    {SyncMethod::kListChanges, "ListChanges", CallKind::kUnary},
    {SyncMethod::kAcknowledgeCursor, "AcknowledgeCursor", CallKind::kUnary},
    {SyncMethod::kListTree, "ListTree", CallKind::kUnary},
    {SyncMethod::kGetItem, "GetItem", CallKind::kUnary},
    {SyncMethod::kDownloadRevision, "DownloadRevision", CallKind::kServerStreaming},
    {SyncMethod::kOpenReadSession, "OpenReadSession", CallKind::kUnary},
    {SyncMethod::kReadRange, "ReadRange", CallKind::kServerStreaming},
    {SyncMethod::kCloseReadSession, "CloseReadSession", CallKind::kUnary},
    {SyncMethod::kBeginUpload, "BeginUpload", CallKind::kUnary},
    {SyncMethod::kUploadChunks, "UploadChunks", CallKind::kClientStreaming},
    {SyncMethod::kCommitUpload, "CommitUpload", CallKind::kUnary},
    {SyncMethod::kAbortUpload, "AbortUpload", CallKind::kUnary},
    {SyncMethod::kCreateFolder, "CreateFolder", CallKind::kUnary},
    {SyncMethod::kMoveItem, "MoveItem", CallKind::kUnary},
    {SyncMethod::kDeleteItem, "DeleteItem", CallKind::kUnary},
    {SyncMethod::kSetSelectedSpaces, "SetSelectedSpaces", CallKind::kUnary},
    {SyncMethod::kListSelectedSpaces, "ListSelectedSpaces", CallKind::kUnary},
}};

inline constexpr std::string_view kSyncServicePathPrefix = "/sync.v1.SyncService/";

// No bounds check: the argument must be one of the declared enumerators.
inline const SyncMethodInfo& method_info(SyncMethod method) {
  return kSyncMethods[static_cast<std::size_t>(method)];
}

// "/sync.v1.SyncService/ListChanges" for kListChanges.
inline std::string method_path(SyncMethod method) {
  return std::string(kSyncServicePathPrefix) + std::string(method_info(method).name);
}

// The method a call path names; none for any other path.
inline std::optional<SyncMethod> method_from_path(std::string_view path) {
  // Paths of any other service, or without the leading slash, give none before any name is
  // compared.
  if (!path.starts_with(kSyncServicePathPrefix)) return std::nullopt;
  // For "/sync.v1.SyncService/GetItem" this leaves "GetItem". A bare prefix leaves an empty name,
  // which matches no row.
  const std::string_view name = path.substr(kSyncServicePathPrefix.size());
  // Linear scan over the table with an exact, case-sensitive comparison, so "getitem" or
  // "GetItem/" gives none.
  for (const auto& info : kSyncMethods) {
    if (info.name == name) return info.method;
  }
  return std::nullopt;
}

}  // namespace quenzil::testkit
