#include "sync-client-windows-cfapi/src/change_requests.h"

#include "base/log/log.h"
#include "sync-client-windows-cfapi/src/acknowledgements.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/synced_content.h"

namespace quenzil::cfapi {

namespace {

// How long a rename or delete waits for an upload or creation of its item
// (or of anything below a folder) that is still running: well inside the
// service's answer time, after which the change is refused and the user
// may try again.
constexpr uint64_t kInFlightWaitMs = 30'000;

// Whether nothing at or below `path` is being sent now, after waiting for
// it. A change made meanwhile would outrun the upload: a file renamed while
// it is created would end on the server under its old name as well.
bool settled(ProviderContext& context, const std::string& path, std::string_view change) {
  if (context.in_flight->wait_until_clear(path, context.clock, kInFlightWaitMs)) return true;
  QZ_LOG_WARN(kProviderLog, "{} of {} refused: its upload is still running", change, path);
  return false;
}

// The revision the change is made against: the placeholder's own, so that
// the server refuses a change to content the user has not seen; the
// index's when the placeholder carries none.
std::string expected_revision(const std::optional<std::string>& identity, const PlaceholderEntry& entry) {
  return identity ? *identity : entry.identity;
}

bool decide_delete(ProviderContext& context, const DeleteRequest& request) {
  if (!request.path) return true;
  const std::string& path = *request.path;
  if (!settled(context, path, "delete")) return false;
  auto found = context.backend->lookup_item(path);
  if (!found) {
    QZ_LOG_WARN(kProviderLog, "delete lookup for {} failed: {}", path, base::format_error_chain(found.error()));
    return false;
  }
  if (!*found) return true;
  const PlaceholderEntry& entry = **found;
  const std::string expected = expected_revision(request.identity, entry);
  if (auto deleted = context.backend->delete_item(entry.item_id, expected); !deleted) {
    QZ_LOG_WARN(kProviderLog, "server delete of {} failed: {}", path, base::format_error_chain(deleted.error()));
    return false;
  }
  return true;
}

bool decide_rename(ProviderContext& context, const RenameRequest& request) {
  if (!request.path) return true;
  const std::string& path = *request.path;
  if (!settled(context, path, "rename")) return false;
  auto found = context.backend->lookup_item(path);
  if (!found) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "rename lookup for {} failed: {}", path, base::format_error_chain(found.error()));
    return false;
  }
  if (!*found) return true;
  const PlaceholderEntry& entry = **found;
  const std::string expected = expected_revision(request.identity, entry);
  switch (request.target.kind) {
    case RenameTarget::Kind::Ignore:
      return true;
    case RenameTarget::Kind::Move: {
      const std::string& to = request.target.to;
      if (auto moved = context.backend->move_item(entry.item_id, to, expected); !moved) {
        QZ_LOG_WARN(kProviderLog, "server move {} → {} failed: {}", path, to, base::format_error_chain(moved.error()));
        return false;
      }
      QZ_LOG_INFO(kProviderLog, "moved {} → {} on the server", path, to);
      return true;
    }
    case RenameTarget::Kind::Delete: {
      // Asked now, while the item is still in place: once the rename is
      // allowed it is in the Recycle Bin, and bytes the server never got
      // (a local edit, a file never uploaded) live only there.
      const bool clean_up = request.recycle_bin && holds_only_synced_content(context, path);
      if (auto deleted = context.backend->delete_item(entry.item_id, expected); !deleted) {
        QZ_LOG_WARN(kProviderLog, "server delete of {} (moved out) failed: {}", path, base::format_error_chain(deleted.error()));
        return false;
      }
      QZ_LOG_INFO(kProviderLog, "{} left the sync root; deleted on the server", path);
      if (clean_up) {
        context.recycle_bin->spawn_recycle_bin_cleanup(*request.recycle_bin, path);
      } else if (request.recycle_bin) {
        QZ_LOG_INFO(kProviderLog, "{}: kept in the Windows Recycle Bin because it holds local changes", path);
      }
      return true;
    }
  }
  return true;
}

bool decide_dehydrate(ProviderContext& context, const DehydrateRequest& request) {
  if (!request.path) return false;
  auto found = context.backend->lookup_item(*request.path);
  if (!found || !*found) return false;
  return context.backend->can_dehydrate((*found)->item_id);
}

}  // namespace

void handle_delete(ProviderContext& context, const DeleteRequest& request) {
  ack_delete(context.platform, request.keys, decide_delete(context, request));
}

void handle_rename(ProviderContext& context, const RenameRequest& request) {
  ack_rename(context.platform, request.keys, decide_rename(context, request));
}

void handle_dehydrate(ProviderContext& context, const DehydrateRequest& request) {
  ack_dehydrate(context.platform, request.keys, decide_dehydrate(context, request));
}

void handle_dehydrate_completion(ProviderContext& context, std::string_view path) {
  auto found = context.backend->lookup_item(path);
  if (!found || !*found || (*found)->is_dir) return;
  context.backend->content_freed((*found)->item_id);
}

}  // namespace quenzil::cfapi
