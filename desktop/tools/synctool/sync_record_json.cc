/*
 * Turns protocol sync items, their lock states and space references into JSON under the protocol's
 * field names, in a fixed order, written as one compact line.
 */
#include "sync_record_json.h"

#include <nlohmann/json.hpp>

namespace quenzil::tools {
namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps keys in the order they are assigned, so the output fields follow the order of
// these lines.
Json lock_state_json(const protocol::LockState& lock) {
  Json out;
  out["is_locked"] = lock.is_locked;
  out["locked_by_user_id"] = lock.locked_by_user_id;
  out["locked_by_display_name"] = lock.locked_by_display_name;
  out["locked_by_device_id"] = lock.locked_by_device_id;
  out["acquired_at_epoch_ms"] = lock.acquired_at_epoch_ms;
  out["expires_at_epoch_ms"] = lock.expires_at_epoch_ms;
  out["lock_reason"] = lock.lock_reason;
  return out;
}

// Server texts are not guaranteed UTF-8 here; replace rather than throw.
std::string dump(const Json& value) {
  // No indentation, and non-ASCII text written as it is rather than escaped.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Returns the JSON value rather than text, so a caller can place an item inside a larger document;
// sync_item_json dumps it on its own.
Json sync_item_json_value(const protocol::SyncItem& item) {
  Json out;
  out["item_id"] = item.item_id;
  out["space_id"] = item.space_id;
  out["parent_item_id"] = item.parent_item_id;
  out["name"] = item.name;
  out["item_type"] = item.item_type;
  out["path"] = item.path;
  out["revision_id"] = item.revision_id;
  out["content_hash"] = item.content_hash;
  out["size_bytes"] = item.size_bytes;
  out["mime_type"] = item.mime_type;
  out["deleted"] = item.deleted;
  out["read_only"] = item.read_only;
  out["updated_at"] = item.updated_at;
  // An item without a lock state gets an explicit null, so the key is always present.
  out["lock_state"] = item.lock_state ? lock_state_json(*item.lock_state) : Json(nullptr);
  out["metadata_version"] = item.metadata_version;
  out["permissions_version"] = item.permissions_version;
  return out;
}

std::string sync_item_json(const protocol::SyncItem& item) { return dump(sync_item_json_value(item)); }

std::string space_ref_json(const protocol::SpaceRef& space) {
  Json out;
  out["item_id"] = space.item_id;
  out["name"] = space.name;
  out["path"] = space.path;
  out["read_only"] = space.read_only;
  out["updated_at"] = space.updated_at;
  return dump(out);
}

}  // namespace quenzil::tools
