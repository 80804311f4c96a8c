/*
 * Keeps two indexes of queued upload mutation ids in step with the queue. One maps the (parent
 * item id, name) target to ids; the other maps the id of an existing item to ids. The constructor
 * adds every record in queue order; added_at_end appends, and taken_from_front / taken_from_end
 * remove the first or the last matching id, so each deque keeps queue order and first() /
 * first_of_item() return the earliest queued upload. Records that are not uploads are skipped
 * throughout. Both maps use std::less<>, so lookups take string views and copy no text.
 */
#include "sync-client/src/engine/queued_upload_targets.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <variant>

namespace quenzil::engine {
namespace {

// Gives null for any record that is not a QueuedUpload, which every caller then ignores.
const store::UploadRequest* upload_of(const store::PendingMutationRecord& record) {
  const auto* upload = std::get_if<store::QueuedUpload>(&record.mutation);
  return upload == nullptr ? nullptr : &upload->upload;
}

// Orders targets against a pair of views, so a lookup copies no text.
struct TargetView {
  std::string_view parent;
  std::string_view name;
};

// These two mixed comparisons let the transparent std::less<> of ids_ compare its stored pairs
// with a TargetView inside find, in either argument order. They order by parent and then by name,
// as the pair itself does, so find agrees with the map's own order.
bool operator<(const std::pair<std::string, std::string>& target, const TargetView& view) {
  return std::tie(target.first, target.second) < std::tie(view.parent, view.name);
}
bool operator<(const TargetView& view, const std::pair<std::string, std::string>& target) {
  return std::tie(view.parent, view.name) < std::tie(target.first, target.second);
}

// Takes `id` out of the ids of its key in `ids`; the key goes with its last
// id. The record at the queue's front (end) is the first (last) of its key.
template <typename Map, typename Key>
void take_id(Map& ids, const Key& key, const std::string& id, bool front) {
  const auto found = ids.find(key);
  // An unknown key has nothing to take.
  if (found == ids.end()) return;
  std::deque<std::string>& of_key = found->second;
  if (front) {
    // From the front, the earliest matching id is erased; from the end, the latest. This matters
    // only if one id appears twice under a key.
    const auto at = std::find(of_key.begin(), of_key.end(), id);
    if (at != of_key.end()) of_key.erase(at);
  } else {
    const auto at = std::find(of_key.rbegin(), of_key.rend(), id);
    // A reverse iterator's base() points one element past the one it refers to, so
    // std::next(at).base() is the element that was found.
    if (at != of_key.rend()) of_key.erase(std::next(at).base());
  }
  // Dropping a key once its deque is empty matters: first() and first_of_item() call front()
  // without checking, and front() on an empty deque is undefined.
  if (of_key.empty()) ids.erase(found);
}

}  // namespace

QueuedUploadTargets::QueuedUploadTargets(std::span<const store::PendingMutationRecord> queue) {
  // Adding the records in the span's order is what makes each deque's front the upload queued
  // earliest.
  for (const store::PendingMutationRecord& record : queue) added_at_end(record);
}

std::optional<std::string> QueuedUploadTargets::first(std::string_view parent_item_id, std::string_view name) const {
  const auto found = ids_.find(TargetView{parent_item_id, name});
  if (found == ids_.end()) return std::nullopt;
  return found->second.front();
}

std::optional<std::string> QueuedUploadTargets::first_of_item(std::string_view item_id) const {
  const auto found = ids_by_item_.find(item_id);
  if (found == ids_by_item_.end()) return std::nullopt;
  return found->second.front();
}

void QueuedUploadTargets::added_at_end(const store::PendingMutationRecord& record) {
  const store::UploadRequest* upload = upload_of(record);
  if (upload == nullptr) return;
  // operator[] creates the target's deque on its first upload; new ids join at the back.
  ids_[Target{upload->parent_item_id, upload->name}].push_back(record.mutation_id);
  // An upload of a new file has no item id and is indexed by its target only.
  if (upload->item_id) ids_by_item_[*upload->item_id].push_back(record.mutation_id);
}

void QueuedUploadTargets::taken_from_front(const store::PendingMutationRecord& record) { take(record, true); }

void QueuedUploadTargets::taken_from_end(const store::PendingMutationRecord& record) { take(record, false); }

void QueuedUploadTargets::take(const store::PendingMutationRecord& record, bool front) {
  const store::UploadRequest* upload = upload_of(record);
  if (upload == nullptr) return;
  take_id(ids_, TargetView{upload->parent_item_id, upload->name}, record.mutation_id, front);
  // Wrapping the item id in a string_view makes the lookup go through the transparent comparator,
  // with no key copied.
  if (upload->item_id) take_id(ids_by_item_, std::string_view(*upload->item_id), record.mutation_id, front);
}

}  // namespace quenzil::engine
