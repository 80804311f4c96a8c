/*
 * Keeps a set of half-open byte ranges in a map from begin to end. add merges ranges that overlap
 * or touch, so the entries stay disjoint with gaps between them. Because of that, covers,
 * intersects and gaps each need only one map search to find the single range that matters, and
 * then walk forward from there. widen_to_pages rounds a request outward to 4096-byte pages and
 * then cuts it at the file size.
 */
#include "sync-client-windows-cfapi/platform/byte_ranges.h"

#include <algorithm>

namespace quenzil::cfapi::platform {

namespace {
constexpr uint64_t kPage = 4096;
}  // namespace

ByteRange widen_to_pages(ByteRange range, uint64_t size) {
  // An empty request gives {0, 0} rather than a rounded page.
  if (range.empty()) return {};
  const uint64_t begin = range.begin / kPage * kPage;
  // Example: {5000, 9000} becomes {4096, 12288}. An end within 4095 of UINT64_MAX would wrap when
  // rounded up, so it becomes UINT64_MAX and is then cut at size.
  const uint64_t end = range.end > UINT64_MAX - (kPage - 1) ? UINT64_MAX : (range.end + kPage - 1) / kPage * kPage;
  // If size lies below the rounded begin, the result has end < begin and counts as empty.
  return {begin, std::min(end, size)};
}

void ByteRanges::add(ByteRange range) {
  if (range.empty()) return;
  uint64_t begin = range.begin;
  uint64_t end = range.end;
  // Merge every range that overlaps or touches [begin, end).
  auto it = ranges_.upper_bound(begin);
  // The range just before upper_bound is stepped back to when it reaches begin. The >= test also
  // merges a range that only touches: adding {20,25} next to {10,20} steps back to {10,20}.
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  // A range that starts exactly at end touches the new one and is merged as well. Each merged
  // entry is erased, and one entry holding the union is inserted.
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
}

void ByteRanges::clip(uint64_t end) {
  // Ranges that start at or past end are erased whole. Only the last remaining range can straddle
  // end, and it is trimmed.
  auto it = ranges_.lower_bound(end);
  ranges_.erase(it, ranges_.end());
  if (!ranges_.empty()) {
    auto last = std::prev(ranges_.end());
    last->second = std::min(last->second, end);
    if (last->second <= last->first) ranges_.erase(last);
  }
}

bool ByteRanges::covers(ByteRange range) const {
  if (range.empty()) return true;
  // Since the ranges are disjoint and do not touch, only the last range starting at or before
  // range.begin can hold it, and it must reach range.end. An empty range counts as covered even
  // when the set is empty.
  auto it = ranges_.upper_bound(range.begin);
  if (it == ranges_.begin()) return false;
  --it;
  return it->first <= range.begin && it->second >= range.end;
}

bool ByteRanges::intersects(ByteRange range) const {
  if (range.empty()) return false;
  // The last range starting before range.end has the largest end among all such ranges. If it does
  // not pass range.begin, none does. Example: {100,200} against {0,100},{200,300} finds {0,100},
  // whose end 100 is not > 100, so the result is false.
  auto it = ranges_.lower_bound(range.end);
  if (it == ranges_.begin()) return false;
  --it;
  return it->second > range.begin;
}

std::vector<ByteRange> ByteRanges::gaps(ByteRange range) const {
  std::vector<ByteRange> out;
  if (range.empty()) return out;
  // at is the first byte not yet accounted for. Each range ahead of it emits the hole before it.
  // Example: {90,310} against {0,100},{200,300} gives {100,200} and then {300,310}.
  uint64_t at = range.begin;
  auto it = ranges_.upper_bound(range.begin);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < range.end; ++it) {
    if (it->second <= at) continue;
    if (it->first > at) out.push_back({at, it->first});
    at = std::max(at, it->second);
  }
  if (at < range.end) out.push_back({at, range.end});
  return out;
}

// The map is ordered by begin, so the copy comes out sorted.
std::vector<ByteRange> ByteRanges::ranges() const {
  std::vector<ByteRange> out;
  out.reserve(ranges_.size());
  for (const auto& [begin, end] : ranges_) out.push_back({begin, end});
  return out;
}

}  // namespace quenzil::cfapi::platform
