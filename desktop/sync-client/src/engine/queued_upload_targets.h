// Which queued uploads go to which file: the ids of the queued uploads by
// their target (the parent folder's id and the file's name), and those of
// an existing item by its id, each in queue order. The engine keeps one
// beside its queue, so that the local change handling finds the upload a
// newer edit of the same file joins without a scan of the whole queue.
// Pure: no I/O, no locking.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::engine {

class QueuedUploadTargets {
 public:
  // The targets of the uploads in `queue`, in its order.
  explicit QueuedUploadTargets(std::span<const store::PendingMutationRecord> queue);

  // The first queued upload to `name` in the folder `parent_item_id`.
  std::optional<std::string> first(std::string_view parent_item_id, std::string_view name) const;
  // The first queued upload of a new revision of the item `item_id`,
  // whatever name it was queued under.
  std::optional<std::string> first_of_item(std::string_view item_id) const;

  // `record` joined the end of the queue, or left it at its front or end
  // (a queuing undone). Records that are no uploads change nothing.
  void added_at_end(const store::PendingMutationRecord& record);
  void taken_from_front(const store::PendingMutationRecord& record);
  void taken_from_end(const store::PendingMutationRecord& record);

 private:
  using Target = std::pair<std::string, std::string>;  // parent item id, name
  std::map<Target, std::deque<std::string>, std::less<>> ids_;
  std::map<std::string, std::deque<std::string>, std::less<>> ids_by_item_;

  void take(const store::PendingMutationRecord& record, bool front);
};

}  // namespace quenzil::engine
