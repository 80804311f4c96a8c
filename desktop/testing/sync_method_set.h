// The methods of sync.v1.SyncService as a closed set, so the test server's
// dispatch, its fault script and its request log name methods without typos.
// Built from the client's own list (sync-client/src/protocol/sync_methods.h), which
// sync_methods_test.cc holds to the generated service.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "sync-client/src/protocol/sync_methods.h"

namespace quenzil::testkit {

using protocol::CallKind;

enum class SyncMethod {
#define QZ_SYNC_METHOD_ENUMERATOR(method, request, response, call_kind) k##method,
  QZ_SYNC_METHODS(QZ_SYNC_METHOD_ENUMERATOR)
#undef QZ_SYNC_METHOD_ENUMERATOR
};

struct SyncMethodInfo {
  SyncMethod method;
  std::string_view name;
  CallKind kind;
};

inline constexpr std::array kSyncMethods = {
#define QZ_SYNC_METHOD_INFO(method, request, response, call_kind) \
  SyncMethodInfo{SyncMethod::k##method, protocol::methods::method::name, CallKind::call_kind},
    QZ_SYNC_METHODS(QZ_SYNC_METHOD_INFO)
#undef QZ_SYNC_METHOD_INFO
};

inline constexpr std::size_t kSyncMethodCount = kSyncMethods.size();

inline constexpr std::string_view kSyncServicePathPrefix = "/sync.v1.SyncService/";

inline const SyncMethodInfo& method_info(SyncMethod method) {
  return kSyncMethods[static_cast<std::size_t>(method)];
}

// "/sync.v1.SyncService/ListChanges" for kListChanges.
inline std::string method_path(SyncMethod method) {
  return std::string(kSyncServicePathPrefix) + std::string(method_info(method).name);
}

// The method a call path names; none for any other path.
inline std::optional<SyncMethod> method_from_path(std::string_view path) {
  if (!path.starts_with(kSyncServicePathPrefix)) return std::nullopt;
  const std::string_view name = path.substr(kSyncServicePathPrefix.size());
  for (const auto& info : kSyncMethods) {
    if (info.name == name) return info.method;
  }
  return std::nullopt;
}

}  // namespace quenzil::testkit
