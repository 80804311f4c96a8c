// What the engine knows of how the queue of local changes and the failed
// list changed since its last save, when it made every change itself: a
// save then writes the rows of those records alone instead of comparing
// every queued record (with ten thousand files queued, each push would
// otherwise compare them all twice).
#pragma once

#include <cstddef>

namespace quenzil::store {

// The changes of one ordered list (the queue, or the failed list) since the
// last save, all made at its ends: records taken off the front, records
// added at the end, and nothing else changed but, in place, the first
// `changed_at_front` records now in it (the record now first at least). Any
// other change (a record changed, added or removed in the middle) is beyond
// it: the list is then compared whole.
struct ListEdits {
  size_t taken_from_front = 0;
  size_t added_at_end = 0;
  size_t changed_at_front = 1;
  bool operator==(const ListEdits&) const = default;
};

struct QueueEdits {
  ListEdits pending;
  ListEdits failed;
  bool operator==(const QueueEdits&) const = default;
};

}  // namespace quenzil::store
