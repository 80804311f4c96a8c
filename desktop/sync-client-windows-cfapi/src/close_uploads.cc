#include "sync-client-windows-cfapi/src/close_uploads.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/file_kinds.h"
#include "sync-client-windows-cfapi/src/ignored_names.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/sync_marks.h"
#include "sync-client-windows-cfapi/src/upload_retries.h"

namespace quenzil::cfapi {

namespace {

std::optional<platform::FileBasicInfo> metadata(const ProviderContext& context, std::string_view local) {
  auto info = context.platform.get_file_info(platform::path_to_utf16(local));
  if (!info) return std::nullopt;
  return *info;
}

uint64_t local_size(const ProviderContext& context, std::string_view local) {
  const auto info = metadata(context, local);
  return info ? info->file_size : 0;
}

// The last "/"-separated component of a relative path.
std::string_view name_of(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// Whether the placeholder's bytes are not all on the disk, so there is
// nothing of the user's to send. Only the data state decides: an empty file
// is content like any other, and a file saved empty must reach the server.
bool content_not_local(const ProviderContext& context, std::string_view local) {
  return context.placeholders.is_recall_on_data_access(local);
}

// The server no longer has the item the placeholder names: a file that is
// still here and is still nobody's is created again as a new document.
void recreate_gone_item(ProviderContext& context, std::string_view local, const std::string& path) {
  std::optional<InFlightPaths::Key> key = context.in_flight->begin_in_flight(path);
  const std::optional<platform::FileBasicInfo> info = metadata(context, local);
  const bool regular_file = info && is_regular_file(*info);
  if (!key || !regular_file || context.placeholders.is_reparse_point(local)) {
    QZ_LOG_INFO(kProviderLog, "{} no longer exists on the server; not uploading", path);
    return;
  }
  if (auto again = context.backend->lookup_item(path); again && *again) {
    QZ_LOG_INFO(kProviderLog, "{} no longer exists on the server; not uploading", path);
    return;
  }
  QZ_LOG_INFO(kProviderLog, "{} replaces a deleted item; creating it as a new document", path);
  auto created = context.backend->create_item(path, local, false);
  if (!created) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "create of {} failed: {}", path, base::format_error_chain(created.error()));
    return;
  }
  if (!*created) return;
  if (auto converted = context.placeholders.convert_new_file(local, path, **created, local_size(context, local));
      !converted) {
    QZ_LOG_WARN(kProviderLog, "created {} but could not mark it synced: {}", path, base::format_error_chain(converted.error()));
  }
}

void send_again_later(ProviderContext& context, const std::string& path, const std::string& item_id,
                      const std::optional<std::string>& base, int failures);

// A try again of the save at `path` whose upload failed `failures` times,
// on the revision the failed pass was sent on. Nothing, and nothing owed
// any more, once the path holds another item or the file is in sync (a
// close sent it meanwhile); nothing either while its upload runs (that one
// tries again when it fails).
void send_again(ProviderContext& context, const std::string& path, const std::string& item_id,
                std::optional<std::string> base, int failures) {
  const std::optional<std::string> local = path_under_root(context.sync_root, path);
  if (!local) {
    context.upload_retries->settled(path);
    return;
  }
  auto found = context.backend->lookup_item(path);
  if (!found) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "looking up {} to send it again failed: {}", path, base::format_error_chain(found.error()));
    send_again_later(context, path, item_id, base, failures + 1);
    return;
  }
  if (!*found || (*found)->item_id != item_id || (*found)->is_dir) {
    QZ_LOG_DEBUG(kProviderLog, "{} no longer holds the save that failed; not sending it again", path);
    context.upload_retries->settled(path);
    return;
  }
  if (context.placeholders.placeholder_in_sync(*local, path) == true || content_not_local(context, *local)) {
    context.upload_retries->settled(path);
    return;
  }
  std::optional<InFlightPaths::Key> key = context.in_flight->begin_in_flight(path);
  if (!key) {
    QZ_LOG_DEBUG(kProviderLog, "upload of {} already in flight; it will run again after", path);
    return;
  }
  const std::shared_ptr<void> sending = context.sending_save();
  auto outcome = upload_until_stable(context, item_id, *local, path, *key, base);
  key->end();
  if (!outcome) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "upload of {} failed again: {}", path, base::format_error_chain(outcome.error()));
    send_again_later(context, path, item_id, base, failures + 1);
    return;
  }
  switch (outcome->kind) {
    case UploadOutcome::Kind::Uploaded:
      QZ_LOG_INFO(kProviderLog, "uploaded {} ({} bytes) when sent again", path, local_size(context, *local));
      return;
    case UploadOutcome::Kind::AlreadyCurrent:
      QZ_LOG_DEBUG(kProviderLog, "{} already matches the server; nothing to upload", path);
      return;
    case UploadOutcome::Kind::ItemGone:
      recreate_gone_item(context, *local, path);
      return;
  }
}

// The upload of the user's save at `path` failed for the `failures`th
// time: it is sent again by the provider once its wait has passed (each
// wait longer than the one before), on the pool, until it goes through or
// its tries are used up. Meanwhile its placeholder stays out of sync, and
// each failed try reaches the backend as the first one did.
void send_again_later(ProviderContext& context, const std::string& path, const std::string& item_id,
                      const std::optional<std::string>& base, int failures) {
  auto due = [weak = context.weak_from_this(), path, item_id, base, failures] {
    const std::shared_ptr<ProviderContext> self = weak.lock();
    if (!self) return;
    self->spawn([path, item_id, base, failures](ProviderContext& on) { send_again(on, path, item_id, base, failures); });
  };
  switch (context.upload_retries->schedule(path, failures, std::move(due))) {
    case UploadRetries::Scheduled::kWaiting:
      QZ_LOG_INFO(kProviderLog, "{} is sent again in {} ms", path, UploadRetries::wait_before(failures));
      return;
    case UploadRetries::Scheduled::kAlreadyWaiting:
      QZ_LOG_DEBUG(kProviderLog, "{} waits to be sent again already", path);
      return;
    case UploadRetries::Scheduled::kTriesUsedUp:
      QZ_LOG_WARN(kProviderLog, "upload of {} failed {} times; it is sent again when the file is next saved", path,
                  failures);
      return;
    case UploadRetries::Scheduled::kStopped:
      QZ_LOG_DEBUG(kProviderLog, "{} is not sent again: the provider is going away", path);
      return;
  }
}

void upload_known_file(ProviderContext& context, std::string_view local, const std::string& path,
                       const std::optional<std::string>& identity, const PlaceholderEntry& entry) {
  if (entry.is_dir) return;
  if (context.placeholders.placeholder_in_sync(local, path) == true) {
    context.upload_retries->settled(path);
    return;
  }
  if (content_not_local(context, local)) {
    QZ_LOG_DEBUG(kProviderLog, "close of {} has no local content to upload; skipping", path);
    context.upload_retries->settled(path);
    return;
  }
  std::optional<InFlightPaths::Key> key = context.in_flight->begin_in_flight(path);
  if (!key) {
    QZ_LOG_DEBUG(kProviderLog, "upload of {} already in flight; it will run again after", path);
    return;
  }
  // Held until what came of the send is counted (the file settled, or owed
  // and waiting to be sent again), past the end of the upload's own work.
  const std::shared_ptr<void> sending = context.sending_save();
  std::optional<std::string> base = identity ? *identity : entry.identity;
  auto outcome = upload_until_stable(context, entry.item_id, local, path, *key, base);
  key->end();
  if (!outcome) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "upload after close failed for {}: {}", path, base::format_error_chain(outcome.error()));
    send_again_later(context, path, entry.item_id, base, 1);
    return;
  }
  switch (outcome->kind) {
    case UploadOutcome::Kind::Uploaded:
      QZ_LOG_INFO(kProviderLog, "uploaded {} ({} bytes) after close", path, local_size(context, local));
      return;
    case UploadOutcome::Kind::AlreadyCurrent:
      QZ_LOG_DEBUG(kProviderLog, "{} already matches the server; nothing to upload", path);
      return;
    case UploadOutcome::Kind::ItemGone:
      recreate_gone_item(context, local, path);
      return;
  }
}

// The new-item steps for the file or folder at `local`; whether they tried
// to create a folder (made or refused), whose content is then to be looked at.
bool create_new_item(ProviderContext& context, std::string_view local, const std::string& path) {
  const std::optional<platform::FileBasicInfo> info = metadata(context, local);
  if (!info) return false;
  if (is_ignored_name(name_of(path))) {
    QZ_LOG_DEBUG(kProviderLog, "close of transient file {}; not syncing", path);
    return false;
  }
  if (context.placeholders.is_reparse_point(local)) {
    QZ_LOG_DEBUG(kProviderLog, "close of {}: a placeholder the index has not caught up to", path);
    return false;
  }
  std::optional<InFlightPaths::Key> key = context.in_flight->begin_in_flight(path);
  if (!key) {
    QZ_LOG_DEBUG(kProviderLog, "creation of {} already in flight; skipping this close", path);
    return false;
  }
  if (auto again = context.backend->lookup_item(path); again && *again) {
    QZ_LOG_DEBUG(kProviderLog, "{} was created by an earlier close; nothing to create", path);
    return false;
  }
  const bool folder = is_folder(*info);
  QZ_LOG_INFO(kProviderLog, "provider: local creation detected at {}; syncing to server", path);
  auto created = context.backend->create_item(path, local, folder);
  // Asked for again while it was refused: by another close, or by the new
  // folder it is in, whose creation came to what it holds and found this
  // one running. That folder may be on the server now.
  while (!created && key->end_unless_rerun()) created = context.backend->create_item(path, local, folder);
  if (!created) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "create after close failed for {}: {}", path, base::format_error_chain(created.error()));
    return folder;
  }
  if (!*created) return folder;
  QZ_LOG_INFO(kProviderLog, "provider: created and synced {}", path);
  PlaceholderEntry entry;
  entry.name = std::string(name_of(path));
  entry.remote_path = path;
  entry.identity = **created;
  entry.size = info->file_size;
  entry.is_dir = folder;
  context.own_writes->remember_own_write(path);
  const std::string_view parent = parent_folder(local).value_or(context.sync_root);
  if (auto converted = context.placeholders.convert_created_item(parent, entry); !converted) {
    QZ_LOG_WARN(kProviderLog, "could not convert new {} to a placeholder: {}", path, base::format_error_chain(converted.error()));
  }
  mark_parent_in_sync(context, path);
  if (folder) return true;
  if (!key->take_rerun_flag()) return false;
  // Closed again while it was being created: what the server has may be
  // older than what is on the disk now.
  auto entry_now = context.backend->lookup_item(path);
  if (!entry_now || !*entry_now) return false;
  const std::shared_ptr<void> sending = context.sending_save();
  std::optional<std::string> base = (*entry_now)->identity;
  if (auto outcome = upload_until_stable(context, (*entry_now)->item_id, local, path, *key, base); !outcome) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "upload after create failed for {}: {}", path, base::format_error_chain(outcome.error()));
    send_again_later(context, path, (*entry_now)->item_id, base, 1);
  }
  return false;
}

// The new-item steps for the file or folder at `local`, and for a folder
// whose creation was tried, the same for everything in it: a file saved
// into a new folder before the folder reached the server is created (or,
// in a folder the server refused, refused) once the folder's turn is over;
// a folder moved to where the server has none goes up with its content. A
// loop, not recursion, so a deep tree cannot exhaust the stack; each folder
// before what it holds.
void create_new_tree(ProviderContext& context, std::string local, std::string path) {
  std::vector<std::pair<std::string, std::string>> items{{std::move(local), std::move(path)}};
  while (!items.empty()) {
    auto [item, item_path] = std::move(items.back());
    items.pop_back();
    if (!create_new_item(context, item, item_path)) continue;
    const auto entries = context.platform.find_files(platform::path_to_utf16(item));
    if (!entries) continue;
    for (const platform::FolderEntry& entry : *entries) {
      const std::optional<std::string> name = platform::path_from_utf16(entry.name);
      if (!name || !is_plain_name(*name)) continue;
      if (is_folder(entry.info) || is_regular_file(entry.info)) {
        items.emplace_back(join_windows_path(item, *name), item_path + "/" + *name);
      }
    }
  }
}

}  // namespace

base::Result<UploadOutcome> upload_until_stable(ProviderContext& context, std::string_view item_id,
                                                std::string_view local, std::string_view relative,
                                                const InFlightPaths::Key& key, std::optional<std::string>& base) {
  for (;;) {
    QZ_TRY(UploadOutcome outcome, context.backend->upload_file(item_id, local, base));
    switch (outcome.kind) {
      // Content the server holds already may sit in a revision newer than
      // the placeholder's (a commit whose answer was lost): like a new one,
      // it becomes the placeholder's and the next pass's base, or every
      // later edit would be sent against a stale one and kept as a conflict.
      case UploadOutcome::Kind::Uploaded:
      case UploadOutcome::Kind::AlreadyCurrent:
        if (outcome.revision_id) {
          record_revision(context, local, relative, outcome.revision_id);
          base = outcome.revision_id;
        } else {
          // A conflicted copy, or no revision known: the file is as the
          // user wants it, and the placeholder keeps its revision.
          mark_in_sync(context, local, relative);
        }
        break;
      case UploadOutcome::Kind::ItemGone:
        break;
    }
    if (!key.take_rerun_flag()) {
      // The path owes the server no save now: the file went up, or the
      // server has its item no more (what becomes of the file then is its
      // creation's business).
      context.upload_retries->settled(std::string(relative));
      return outcome;
    }
    QZ_LOG_DEBUG(kProviderLog, "{} changed again during upload; uploading once more", relative);
  }
}

void handle_file_close(ProviderContext& context, const CloseNotice& notice) {
  if (!notice.path) return;
  const std::string& path = *notice.path;
  if (context.own_writes->take_own_write(path)) {
    QZ_LOG_DEBUG(kProviderLog, "close of {} came from the provider itself; ignoring", path);
    return;
  }
  send_closed_file(context, path, notice.identity);
}

void send_closed_file(ProviderContext& context, const std::string& path, const std::optional<std::string>& identity) {
  const std::optional<std::string> local = path_under_root(context.sync_root, path);
  if (!local) return;
  // A failed lookup leads to the new-item steps, which look again before
  // creating anything.
  auto found = context.backend->lookup_item(path);
  if (found && *found) {
    upload_known_file(context, *local, path, identity, **found);
  } else {
    create_new_tree(context, *local, path);
  }
}

void handle_rename_completion(ProviderContext& context, const RenameCompletion& completion) {
  if (!completion.path) return;
  const std::string& path = *completion.path;
  mark_parent_in_sync(context, path);
  if (completion.source) {
    mark_parent_in_sync(context, *completion.source);
    context.upload_retries->left(*completion.source);
    context.backend->item_left(*completion.source);
  }
  if (is_ignored_name(name_of(path))) return;
  const std::optional<std::string> local = path_under_root(context.sync_root, path);
  if (!local) return;
  auto found = context.backend->lookup_item(path);
  if (!found || !*found) {
    // A new document saved through a temporary file: the temporary name
    // was never synced, so the renamed-to file is its first chance to reach
    // the server. So is a folder the server never had (one it refused where
    // it was, or one made under a passing name), with what it holds. A
    // moved placeholder is the rename's own business.
    const std::optional<platform::FileBasicInfo> info = metadata(context, *local);
    if (info && (is_regular_file(*info) || is_folder(*info)) && !context.placeholders.is_reparse_point(*local)) {
      create_new_tree(context, *local, path);
    }
    return;
  }
  const PlaceholderEntry& entry = **found;
  if (entry.is_dir) return;
  if (context.placeholders.placeholder_in_sync(*local, path) == true) {
    context.upload_retries->settled(path);
    return;
  }
  // Content still in the cloud is the server's own: nothing to send.
  if (content_not_local(context, *local)) {
    mark_in_sync(context, *local, path);
    context.upload_retries->settled(path);
    return;
  }
  std::optional<InFlightPaths::Key> key = context.in_flight->begin_in_flight(path);
  if (!key) {
    QZ_LOG_DEBUG(kProviderLog, "upload of {} already in flight; it will run again after", path);
    return;
  }
  const std::shared_ptr<void> sending = context.sending_save();
  std::optional<std::string> base = entry.identity;
  auto outcome = upload_until_stable(context, entry.item_id, *local, path, *key, base);
  key->end();
  if (!outcome) {
    QZ_LOG_WARN_THROTTLED(kProviderLog, "upload after rename failed for {}: {}", path, base::format_error_chain(outcome.error()));
    send_again_later(context, path, entry.item_id, base, 1);
    return;
  }
  if (outcome->kind == UploadOutcome::Kind::Uploaded) {
    QZ_LOG_INFO(kProviderLog, "uploaded {} ({} bytes) after save-via-rename", path, local_size(context, *local));
  } else {
    QZ_LOG_DEBUG(kProviderLog, "nothing to upload for {} after rename ({})", path, debug_text(*outcome));
  }
}

}  // namespace quenzil::cfapi
