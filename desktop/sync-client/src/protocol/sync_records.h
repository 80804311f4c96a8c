// The shared records of the sync protocol as plain values: what the server
// says about an item, a space and a change. The wire codec reads and writes
// them; the state model folds them into the local item map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenzil::protocol {

// Describes this client in every request that carries a context.
struct RequestContext {
  std::string device_id;
  std::string device_name;
  std::string platform;        // always "Windows": the server relies on it
  std::string client_version;  // always "0.1.0"
  bool operator==(const RequestContext&) const = default;
};

inline constexpr const char* kRequestPlatform = "Windows";
inline constexpr const char* kClientVersion = "0.1.0";

struct LockState {
  bool is_locked = false;
  std::string locked_by_user_id;
  std::string locked_by_display_name;
  std::string locked_by_device_id;
  uint64_t acquired_at_epoch_ms = 0;
  uint64_t expires_at_epoch_ms = 0;
  std::string lock_reason;
  // Not on the wire: see SyncItem::not_utf8_field.
  std::string not_utf8_field;
  bool operator==(const LockState&) const = default;
};

inline constexpr int32_t kItemTypeFolder = 2;

// One file or folder as the server sees it.
struct SyncItem {
  std::string item_id;
  std::string space_id;
  std::string parent_item_id;
  std::string name;
  int32_t item_type = 0;  // kItemTypeFolder for folders
  std::string path;
  std::string revision_id;
  std::string content_hash;
  int64_t size_bytes = 0;  // signed on the wire; stored locally as >= 0
  std::string mime_type;
  bool deleted = false;
  bool read_only = false;
  std::string updated_at;
  std::optional<LockState> lock_state;
  std::string metadata_version;
  std::string permissions_version;
  // Not on the wire: the name of the first text field whose bytes the
  // server sent were not UTF-8 (empty when all were). Such a text is kept
  // with U+FFFD for each bad sequence, so that one item cannot make its
  // whole answer unreadable; the engine passes over an item marked so.
  std::string not_utf8_field;
  bool operator==(const SyncItem&) const = default;
};

// One space as listed for the space selection.
struct SpaceRef {
  std::string item_id;
  std::string name;
  std::string path;
  bool read_only = false;
  std::string updated_at;
  // Not on the wire: see SyncItem::not_utf8_field.
  std::string not_utf8_field;
  bool operator==(const SpaceRef&) const = default;
};

inline constexpr int32_t kChangeKindDeleted = 3;

// One entry of the server's change feed.
struct ChangeEvent {
  uint64_t sequence = 0;
  std::string cursor;
  std::string item_id;
  int32_t kind = 0;  // kChangeKindDeleted marks a deletion
  std::optional<SyncItem> item;
  std::string occurred_at;
  std::string previous_parent_item_id;
  std::string previous_name;
  std::string previous_path;
  bool heartbeat = false;
  // Not on the wire: see SyncItem::not_utf8_field.
  std::string not_utf8_field;
  bool operator==(const ChangeEvent&) const = default;
};

}  // namespace quenzil::protocol
