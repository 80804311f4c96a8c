// Sets of byte ranges: the parts of a placeholder that are on the disk, and
// the parts of a fetch that the provider has delivered or failed. Used by
// the simulator.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace quenzil::cfapi::platform {

// [begin, end)
struct ByteRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool empty() const { return end <= begin; }
  uint64_t length() const { return empty() ? 0 : end - begin; }
  bool operator==(const ByteRange&) const = default;
};

// `range` grown outwards to 4 KiB boundaries, then cut at `size`: the unit
// in which the service asks for data.
ByteRange widen_to_pages(ByteRange range, uint64_t size);

class ByteRanges {
 public:
  void add(ByteRange range);
  void clear() { ranges_.clear(); }
  // Drops every byte at or past `end`.
  void clip(uint64_t end);
  bool empty() const { return ranges_.empty(); }
  bool covers(ByteRange range) const;
  bool intersects(ByteRange range) const;
  // The parts of `range` that are not in the set, in order.
  std::vector<ByteRange> gaps(ByteRange range) const;
  // The ranges of the set, in order; adjacent ranges are merged.
  std::vector<ByteRange> ranges() const;

 private:
  std::map<uint64_t, uint64_t> ranges_;  // begin -> end; disjoint, never touching
};

}  // namespace quenzil::cfapi::platform
