#include "sync-client/src/engine/queued_upload_targets.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <variant>

namespace quenzil::engine {
namespace {

const store::UploadRequest* upload_of(const store::PendingMutationRecord& record) {
  const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
  return upload == nullptr ? nullptr : &upload->upload;
}

// Orders targets against a pair of views, so a lookup copies no text.
struct TargetView {
  std::string_view parent;
  std::string_view name;
};

bool operator<(const std::pair<std::string, std::string>& target, const TargetView& view) {
  return std::tie(target.first, target.second) < std::tie(view.parent, view.name);
}
bool operator<(const TargetView& view, const std::pair<std::string, std::string>& target) {
  return std::tie(view.parent, view.name) < std::tie(target.first, target.second);
}

}  // namespace

QueuedUploadTargets::QueuedUploadTargets(std::span<const store::PendingMutationRecord> queue) {
  for (const store::PendingMutationRecord& record : queue) added_at_end(record);
}

std::optional<std::string> QueuedUploadTargets::first(std::string_view parent_item_id, std::string_view name) const {
  const auto found = ids_.find(TargetView{parent_item_id, name});
  if (found == ids_.end()) return std::nullopt;
  return found->second.front();
}

void QueuedUploadTargets::added_at_end(const store::PendingMutationRecord& record) {
  const store::UploadRequest* upload = upload_of(record);
  if (upload == nullptr) return;
  ids_[Target{upload->parent_item_id, upload->name}].push_back(record.mutation_id);
}

void QueuedUploadTargets::taken_from_front(const store::PendingMutationRecord& record) { take(record, true); }

void QueuedUploadTargets::taken_from_end(const store::PendingMutationRecord& record) { take(record, false); }

void QueuedUploadTargets::take(const store::PendingMutationRecord& record, bool front) {
  const store::UploadRequest* upload = upload_of(record);
  if (upload == nullptr) return;
  const auto found = ids_.find(TargetView{upload->parent_item_id, upload->name});
  if (found == ids_.end()) return;
  std::deque<std::string>& ids = found->second;
  // The record at the queue's front (end) is the first (last) of its target.
  if (front) {
    const auto at = std::find(ids.begin(), ids.end(), record.mutation_id);
    if (at != ids.end()) ids.erase(at);
  } else {
    const auto at = std::find(ids.rbegin(), ids.rend(), record.mutation_id);
    if (at != ids.rend()) ids.erase(std::next(at).base());
  }
  if (ids.empty()) ids_.erase(found);
}

}  // namespace quenzil::engine
