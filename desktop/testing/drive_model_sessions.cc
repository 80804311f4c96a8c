// The content side of the drive model: revision downloads, read sessions and
// upload sessions with their commit rules (new file, new revision, or a
// conflicted copy). The tree and feed are in drive_model.cc.
#include <algorithm>

#include "testing/drive_model.h"
#include "testing/status_error.h"
#include "base/rt/mutex.h"

namespace quenzil::testkit {
namespace {

using grpc::StatusCode;

// "report.txt" -> "report (conflicted copy).txt", then "... copy 2).txt";
// a leading dot does not start an extension (".env" stays whole).
std::string conflict_copy_candidate(const std::string& name, int attempt) {
  // The last dot splits stem from extension, so "a.tar.gz" becomes "a.tar (conflicted copy).gz". A
  // name with no dot, or whose only dot is at position 0, gets the tag at its end. For example,
  // "report.txt" at attempt 2 gives dot 6, stem "report", extension ".txt" and the result "report
  // (conflicted copy 2).txt".
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : "";
  const std::string tag = attempt == 1 ? " (conflicted copy)"
                                       : " (conflicted copy " + std::to_string(attempt) + ")";
  return stem + tag + extension;
}

}  // namespace

// Runs under mutex_, as from commit_upload. It tries attempts 1, 2, 3 and so on until no live
// child of the parent holds the candidate name; the loop has no other exit. A deleted child's name
// therefore counts as free.
std::string DriveModel::conflict_copy_name_locked(const std::string& parent_item_id,
                                                  const std::string& name) const {
  for (int attempt = 1;; ++attempt) {
    std::string candidate = conflict_copy_candidate(name, attempt);
    if (live_child_locked(parent_item_id, candidate) == nullptr) return candidate;
  }
}

// Both read paths go through this. An empty revision_id means the item's current revision. The
// returned pointer points into revisions_ and is used by callers under the same lock.
Result<const DriveModel::RevisionEntry*> DriveModel::file_revision_locked(const std::string& item_id,
                                                                     const std::string& revision_id) const {
  // find_locked can hand back a deleted item, so the deleted flag is checked separately below.
  QZ_TRY(const SyncItem* item, find_locked(item_id));
  if (item->deleted) return fail_status(StatusCode::NOT_FOUND, "item is deleted: " + item_id);
  if (item->item_type != kItemTypeFile) {
    return fail_status(StatusCode::FAILED_PRECONDITION, "not a file: " + item_id);
  }
  const std::string& wanted = revision_id.empty() ? item->revision_id : revision_id;
  auto revision = revisions_.find(wanted);
  // A revision id that exists but belongs to another file is reported as NOT_FOUND, just like an
  // unknown id.
  if (revision == revisions_.end() || revision->second.item_id != item_id) {
    return fail_status(StatusCode::NOT_FOUND,
                       "revision " + wanted + " not found for item " + item_id);
  }
  // The pointer is to the map's key/value pair, so callers read the revision id as first and the
  // entry as second.
  return &*revision;
}

Result<RevisionContent> DriveModel::revision_content(const std::string& item_id,
                                                     const std::string& revision_id) const {
  rt::MutexLock lock(mutex_);
  // Unlike a read session, this copies the whole content of the revision into the result.
  QZ_TRY(const RevisionEntry* revision, file_revision_locked(item_id, revision_id));
  return RevisionContent{item_id, revision->first, revision->second.mime_type, revision->second.bytes};
}

// Opening a session copies nothing of the content: a large file's bytes are
// read range by range.
Result<ReadSessionInfo> DriveModel::open_read_session(const std::string& item_id,
                                                      const std::string& revision_id) {
  rt::MutexLock lock(mutex_);
  QZ_TRY(const RevisionEntry* revision, file_revision_locked(item_id, revision_id));
  ReadSession session;
  session.record.session_id = next_id_locked("read");
  session.record.item_id = item_id;
  // The session is pinned to the revision resolved now, so later revisions of the item do not
  // change what it serves.
  session.record.revision_id = revision->first;
  // read_range refuses the session from this instant on; the bound is exclusive.
  session.expires_at_epoch_ms = clock_.now_ms() + kReadSessionLifetimeMs;
  ReadSessionInfo info;
  info.session_id = session.record.session_id;
  info.content_revision_id = revision->first;
  info.size_bytes = revision->second.bytes.size();
  info.content_hash = revision->second.content_hash;
  info.expires_at_epoch_ms = session.expires_at_epoch_ms;
  // Closing a session only clears its open flag, so entries stay in read_sessions_ and
  // read_sessions() still lists them.
  read_sessions_[info.session_id] = std::move(session);
  return info;
}

Result<std::string> DriveModel::read_range(const std::string& session_id,
                                           const std::string& item_id,
                                           const std::string& revision_id, uint64_t offset,
                                           uint64_t length) const {
  rt::MutexLock lock(mutex_);
  auto it = read_sessions_.find(session_id);
  // An unknown session and a closed one give the same NOT_FOUND.
  if (it == read_sessions_.end() || !it->second.record.open) {
    return fail_status(StatusCode::NOT_FOUND, "read session not found: " + session_id);
  }
  const ReadSession& session = it->second;
  if (clock_.now_ms() >= session.expires_at_epoch_ms) {
    return fail_status(StatusCode::FAILED_PRECONDITION, "read session expired: " + session_id);
  }
  // An empty item_id or revision_id skips its check. A non-empty one must match what the session
  // was opened for.
  if ((!item_id.empty() && item_id != session.record.item_id) ||
      (!revision_id.empty() && revision_id != session.record.revision_id)) {
    return fail_status(StatusCode::INVALID_ARGUMENT,
                       "read session " + session_id + " serves item " + session.record.item_id +
                           " at revision " + session.record.revision_id);
  }
  const std::string& bytes = revisions_.at(session.record.revision_id).bytes;
  // An offset equal to the size is allowed and yields an empty string. Only an offset strictly
  // beyond the end is OUT_OF_RANGE.
  if (offset > bytes.size()) {
    return fail_status(StatusCode::OUT_OF_RANGE,
                       "offset " + std::to_string(offset) + " is beyond the " +
                           std::to_string(bytes.size()) + " bytes of the revision");
  }
  // The length is clipped to what remains. With 10 bytes, offset 8 and length 5, min(5, 2) returns
  // 2 bytes.
  return bytes.substr(offset, std::min<uint64_t>(length, bytes.size() - offset));
}

bool DriveModel::close_read_session(const std::string& session_id, const std::string& reason) {
  rt::MutexLock lock(mutex_);
  auto it = read_sessions_.find(session_id);
  // A second close returns false and keeps the first reason.
  if (it == read_sessions_.end() || !it->second.record.open) return false;
  it->second.record.open = false;
  it->second.record.close_reason = reason;
  return true;
}

std::vector<ReadSessionRecord> DriveModel::read_sessions() const {
  rt::MutexLock lock(mutex_);
  std::vector<ReadSessionRecord> records;
  // Records of both open and closed sessions are included, in the map's order.
  for (const auto& [id, session] : read_sessions_) records.push_back(session.record);
  return records;
}

// A non-empty item_id asks for a new revision of that file; otherwise the upload creates a new
// file in parent_item_id. Only start-time checks happen here, and commit_upload settles conflicts
// against the tree as it is then.
Result<std::string> DriveModel::begin_upload(const UploadStart& start) {
  rt::MutexLock lock(mutex_);
  UploadStart resolved = start;
  if (!start.item_id.empty()) {
    QZ_TRY(const SyncItem* item, find_locked(start.item_id));
    if (item->item_type != kItemTypeFile) {
      return fail_status(StatusCode::FAILED_PRECONDITION, "not a file: " + start.item_id);
    }
    QZ_TRY_VOID(check_writable(*item));
    // The upload replaces the content of this item wherever it is now.
    resolved.parent_item_id = item->parent_item_id;
    resolved.name = item->name;
    if (resolved.mime_type.empty()) resolved.mime_type = item->mime_type;
  } else {
    if (start.parent_item_id.empty()) {
      return fail_status(StatusCode::INVALID_ARGUMENT, "parent_item_id is required for a new file");
    }
    QZ_TRY(const SyncItem* parent, live_folder_locked(start.parent_item_id));
    QZ_TRY_VOID(check_writable(*parent));
    QZ_TRY_VOID(check_name(start.name));
    QZ_TRY_VOID(check_placement_locked(*parent, /*new_item_is_folder=*/false));
  }
  // The item's own type is tried first, and only after that this default.
  if (resolved.mime_type.empty()) resolved.mime_type = "application/octet-stream";
  std::string session_id = next_id_locked("upload");
  // The session starts with no bytes; append_upload_chunk fills it.
  uploads_[session_id] = UploadSession{std::move(resolved), {}};
  return session_id;
}

Result<uint64_t> DriveModel::append_upload_chunk(const std::string& session_id, uint64_t offset,
                                                 const std::string& data) {
  rt::MutexLock lock(mutex_);
  auto it = uploads_.find(session_id);
  if (it == uploads_.end()) {
    return fail_status(StatusCode::NOT_FOUND, "upload session not found: " + session_id);
  }
  std::string& held = it->second.data;
  // Chunks must follow each other without gap or overlap. After 100 bytes are held, offset 100 is
  // taken, while a repeated chunk at offset 0 fails.
  if (offset != held.size()) {
    return fail_status(StatusCode::FAILED_PRECONDITION,
                       "chunk offset " + std::to_string(offset) + " does not follow the " +
                           std::to_string(held.size()) + " bytes received");
  }
  // A limit of 0 means no limit. With a limit of 10 and 8 bytes held, a 3-byte chunk gives 11 > 10
  // and the upload is refused.
  if (max_file_bytes_ != 0 && held.size() + data.size() > max_file_bytes_) {
    // The name is copied before the erase below, since erasing invalidates `it`.
    const std::string name = it->second.start.name.empty() && !it->second.start.item_id.empty()
                                 ? items_.at(it->second.start.item_id)->name
                                 : it->second.start.name;
    // The whole session is dropped, so the client must begin a new upload.
    uploads_.erase(it);
    return fail_status(StatusCode::FAILED_PRECONDITION,
                       name + " is too large: a file may hold at most " + std::to_string(max_file_bytes_) +
                           " bytes on this server");
  }
  held += data;
  // The total held, which is also the offset the next chunk must carry.
  return held.size();
}

void DriveModel::set_max_file_bytes(uint64_t bytes) {
  rt::MutexLock lock(mutex_);
  // Takes effect for chunks appended afterwards, including in sessions already open.
  max_file_bytes_ = bytes;
}

// Three outcomes are possible: a new revision, a new file, or a conflicted copy holding the
// uploaded bytes. The session is erased only at the end, so an error returned by a QZ_TRY step
// leaves it in uploads_.
Result<CommitResult> DriveModel::commit_upload(const std::string& session_id) {
  rt::MutexLock lock(mutex_);
  auto it = uploads_.find(session_id);
  if (it == uploads_.end()) {
    return fail_status(StatusCode::NOT_FOUND, "upload session not found: " + session_id);
  }
  const UploadStart& start = it->second.start;
  std::string& data = it->second.data;
  const NewItemOptions options{"", start.mime_type};
  CommitResult result;
  // For an existing item these are replaced by the item's location now, so a conflicted copy of a
  // moved file lands next to it.
  std::string copy_parent_id = start.parent_item_id;
  std::string copy_name = start.name;
  if (!start.item_id.empty()) {
    const SyncItem& item = *items_.at(start.item_id);
    copy_parent_id = item.parent_item_id;
    copy_name = item.name;
    if (item.deleted) {
      result.conflict_reason = "the item was deleted on the server";
    } else if (!start.expected_base_revision.empty() &&
               start.expected_base_revision != item.revision_id) {
      result.conflict_reason = "the upload was based on revision " +
                               start.expected_base_revision + " but the item is at revision " +
                               item.revision_id;
    } else {
      result.outcome = kCommitNewRevision;
      // The data is moved only on this path, and here conflict_reason stays empty, so the copy
      // step below never sees moved-from bytes.
      result.item = add_revision_locked(slot_locked(start.item_id), std::move(data),
                                        start.mime_type);
    }
  } else {
    // The parent is checked again at commit time; if it is no longer a live folder, an error is
    // returned.
    QZ_TRY(const SyncItem* parent, live_folder_locked(start.parent_item_id));
    if (live_child_locked(parent->item_id, start.name) != nullptr) {
      result.conflict_reason = "the name " + start.name + " is already taken in the folder";
    } else {
      QZ_TRY(result.item, add_file_locked(*parent, start.name, std::move(data), options));
      result.outcome = kCommitCreated;
    }
  }
  // Set only by the three conflict branches above.
  if (!result.conflict_reason.empty()) {
    QZ_TRY(const SyncItem* parent, live_folder_locked(copy_parent_id));
    QZ_TRY(result.item,
           add_file_locked(*parent, conflict_copy_name_locked(parent->item_id, copy_name),
                           std::move(data), options));
    result.outcome = kCommitConflictCopy;
  }
  // The revision of whatever was written: the new revision, the new file or the copy.
  result.applied_revision_id = result.item.revision_id;
  uploads_.erase(it);
  return result;
}

bool DriveModel::abort_upload(const std::string& session_id) {
  rt::MutexLock lock(mutex_);
  // True only if the session existed; its bytes are discarded.
  return uploads_.erase(session_id) > 0;
}

std::size_t DriveModel::open_upload_count() const {
  rt::MutexLock lock(mutex_);
  // Committed, aborted and size-refused sessions are erased, so only sessions still in progress
  // are counted.
  return uploads_.size();
}

}  // namespace quenzil::testkit
