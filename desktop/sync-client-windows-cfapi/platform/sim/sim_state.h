// The model's state records: the metadata of one item, a registered sync
// root with its connection, an outstanding request and an open handle.
// Private to SimPlatform and its front ends (SimShell, the FUSE service);
// everything here is guarded by the SimPlatform's one mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync-client-windows-cfapi/platform/byte_ranges.h"
#include "sync-client-windows-cfapi/platform/cf_callbacks.h"
#include "sync-client-windows-cfapi/platform/cf_placeholders.h"
#include "sync-client-windows-cfapi/platform/sim/item_store.h"
#include "sync-client-windows-cfapi/platform/sync_root_registration.h"

namespace quenzil::cfapi::platform {

// The metadata of a placeholder; an item without an entry is an ordinary
// file or folder.
struct SimItem {
  std::string identity;
  bool in_sync = false;
  CfPinState pin = CfPinState::Unspecified;
  ByteRanges present;       // files: the bytes on the disk
  bool population = false;  // folders: listed on demand
  int64_t creation_time = 0;
  int64_t last_write_time = 0;
};

// The attributes the service reports for an item: a placeholder is a
// reparse point, and its content is not local until every byte is.
inline uint32_t file_attributes_of(bool is_dir, bool is_link, uint64_t size, const SimItem* item) {
  uint32_t attributes = 0;
  if (is_dir) attributes |= kFileAttributeDirectory;
  if (is_link || item != nullptr) attributes |= kFileAttributeReparsePoint;
  if (item != nullptr && !is_dir && !is_link && !item->present.covers({0, size})) {
    attributes |= kFileAttributeRecallOnDataAccess;
  }
  return attributes == 0 ? kFileAttributeNormal : attributes;
}

struct SimConnection {
  CfConnectionKey key = 0;
  std::map<CfCallbackType, CfCallback> callbacks;
  void* context = nullptr;
  bool open = true;
  int running = 0;  // callbacks of this connection being called right now
};

struct SimRoot {
  std::filesystem::path real;  // absolute, lexically normal: the key of the root
  // Where its items' folders and bytes live (SimPlatform::make_store).
  std::shared_ptr<ItemStore> store;
  uint64_t order = 0;          // registration order
  std::optional<StorageProviderSyncRootInfo> storage_info;
  bool cf_registered = false;
  std::u16string provider_name;
  std::u16string provider_version;
  std::string identity;
  CfSyncPolicies policies;
  std::map<std::string, SimItem> items;  // by root-relative path
  std::shared_ptr<SimConnection> connection;
  std::map<std::string, int> shell_holds;  // files the shell keeps open
};

// A callback that expects an answer, from the moment it is raised until it
// is answered in full, times out, or its connection ends.
struct SimRequest {
  CfCallbackType type = CfCallbackType::None;
  std::filesystem::path root;  // SimRoot::real
  std::string path;
  CfConnectionKey connection_key = 0;
  CfTransferKey transfer_key = 0;
  CfRequestKey request_key = 0;
  uint64_t deadline = 0;  // steady milliseconds on the simulator's clock
  // FETCH_DATA: what the waiting program needs, what may be answered, and
  // what must be answered before the request is complete.
  ByteRange required;
  ByteRange allowed;
  ByteRange expected;
  ByteRanges transferred;
  ByteRanges failed;
  // The other requests: the answer.
  bool answered = false;
  NtStatus status = 0;
  bool ended = false;      // answered in full, timed out or abandoned
  bool abandoned = false;  // timed out or its connection ended
  // Who waits for it: waits for any change of it (each answer wakes them),
  // and FETCH_DATA waits for bytes, which an answer wakes only once their
  // range is answered, and not at all once `*settled` (the waiter was
  // answered otherwise). A fetch brings many pieces: a program waiting
  // for one range is woken once, not for each of them.
  struct RangeWait {
    ByteRange range;
    const bool* settled = nullptr;
  };
  int open_waits = 0;
  std::vector<RangeWait*> range_waits;
};

// True when every byte of `range` has been transferred or failed.
inline bool answered_in(const SimRequest& request, ByteRange range) {
  for (const ByteRange& gap : request.transferred.gaps(range)) {
    if (!request.failed.covers(gap)) return false;
  }
  return true;
}

// What a callback carries besides the item's path, keys and identity.
struct SimCallbackArgs {
  CfCallbackParameters::FetchData fetch_data;
  CfCallbackParameters::Cancel cancel;
  std::optional<std::u16string> other_path;  // rename target or source
  // Keys to send instead of fresh ones (CANCEL_FETCH_DATA names a fetch).
  CfTransferKey transfer_key = 0;
  CfRequestKey request_key = 0;
  // For inject: raw forms and missing pieces.
  std::optional<std::u16string> path_units;
  std::optional<std::string> identity;
  bool null_path = false;
  bool null_info = false;
  bool null_parameters = false;
  bool no_context = false;
  // A fetch is complete once its optional range is answered too (false:
  // once its required range is).
  bool answer_optional_range = true;
};

struct SimHandle {
  std::optional<std::filesystem::path> root;  // SimRoot::real; none outside every root
  std::string path;                           // relative to the root
  std::filesystem::path real;
  uint32_t access = 0;
  bool exclusive = false;
};

}  // namespace quenzil::cfapi::platform
