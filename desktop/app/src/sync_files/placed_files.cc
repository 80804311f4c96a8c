#include "app/src/sync_files/placed_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quenzil::app {
namespace {

// The most bytes a number takes written 7 bits a byte.
constexpr size_t kMostNumberBytes = 10;

uint8_t* put_number(uint8_t* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}

uint64_t take_number(const uint8_t*& in) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = *in++;
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

// A record's key: the first bytes of its block's first key, then its own
// rest. A first sync places files folder by folder, so the keys of a block
// mostly share a long beginning, which is kept once.
struct SplitKey {
  std::string_view head;
  std::string_view tail;
};

// Byte order of the keys the two stand for, as std::string_view compares.
int compare_keys(const SplitKey& a, const SplitKey& b) {
  std::string_view left = a.head;
  std::string_view right = b.head;
  bool left_on_tail = false;
  bool right_on_tail = false;
  for (;;) {
    if (left.empty() && !left_on_tail) {
      left = a.tail;
      left_on_tail = true;
      continue;
    }
    if (right.empty() && !right_on_tail) {
      right = b.tail;
      right_on_tail = true;
      continue;
    }
    if (left.empty() || right.empty()) return left.empty() ? (right.empty() ? 0 : -1) : 1;
    const size_t common = std::min(left.size(), right.size());
    if (const int order = left.substr(0, common).compare(right.substr(0, common)); order != 0) return order;
    left.remove_prefix(common);
    right.remove_prefix(common);
  }
}

// One record as written by PlacedFiles::record, in a block whose first key
// is `first_key` (empty when reading that first record itself).
struct Read {
  SplitKey key;
  LeftFile left;
  const uint8_t* next = nullptr;
};

Read read_record(const uint8_t* in, std::string_view first_key) {
  Read read;
  const size_t shared = take_number(in);
  const size_t rest = take_number(in);
  read.key.head = first_key.substr(0, shared);
  read.key.tail = std::string_view(reinterpret_cast<const char*>(in), rest);
  in += rest;
  read.left.type = static_cast<base::FileType>(*in++);
  read.left.size = take_number(in);
  read.left.modified_ns = static_cast<int64_t>(take_number(in));
  read.left.inode = take_number(in);
  read.next = in;
  return read;
}

// The first key of a block that holds a record: the first record keeps it whole.
std::string_view first_key_at(const uint8_t* block) { return read_record(block, {}).key.tail; }

}  // namespace

LeftFile left_file(const base::FileInfo& info) {
  return LeftFile{.type = info.type, .size = info.size, .modified_ns = info.modified_ns, .inode = info.inode};
}

void PlacedFiles::swap(PlacedFiles& other) noexcept { blocks_.swap(other.blocks_); }

void PlacedFiles::record(std::string_view key, const LeftFile& left) {
  const size_t most = key.size() + 1 + 5 * kMostNumberBytes;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < most) {
    // A record larger than a block gets one of its own size.
    const size_t size = std::max(kBlockBytes, most);
    blocks_.push_back(Block{.bytes = std::make_unique_for_overwrite<uint8_t[]>(size), .used = 0, .size = size});
  }
  Block& block = blocks_.back();
  size_t shared = 0;
  if (block.used > 0) {
    const std::string_view first_key = first_key_at(block.bytes.get());
    const size_t most_shared = std::min(first_key.size(), key.size());
    while (shared < most_shared && first_key[shared] == key[shared]) ++shared;
  }
  const std::string_view rest = key.substr(shared);
  uint8_t* out = block.bytes.get() + block.used;
  out = put_number(out, shared);
  out = put_number(out, rest.size());
  if (!rest.empty()) std::memcpy(out, rest.data(), rest.size());
  out += rest.size();
  *out++ = static_cast<uint8_t>(left.type);
  out = put_number(out, left.size);
  out = put_number(out, static_cast<uint64_t>(left.modified_ns));
  out = put_number(out, left.inode);
  block.used = static_cast<size_t>(out - block.bytes.get());
}

void PlacedFiles::for_each(const std::function<void(std::string_view key, const LeftFile& left)>& visit) const {
  // Where each record starts, in the order they were made, with its block.
  struct Start {
    const uint8_t* at;
    size_t block;
  };
  std::vector<std::string_view> first_keys;
  first_keys.reserve(blocks_.size());
  std::vector<Start> starts;
  for (const Block& block : blocks_) {
    const std::string_view first_key = block.used > 0 ? first_key_at(block.bytes.get()) : std::string_view();
    first_keys.push_back(first_key);
    for (const uint8_t* at = block.bytes.get(); at < block.bytes.get() + block.used;
         at = read_record(at, first_key).next) {
      starts.push_back(Start{at, first_keys.size() - 1});
    }
  }
  const auto read = [&](const Start& start) { return read_record(start.at, first_keys[start.block]); };
  // In key order, a key's later records after its earlier ones; the last one counts.
  std::stable_sort(starts.begin(), starts.end(), [&](const Start& a, const Start& b) {
    return compare_keys(read(a).key, read(b).key) < 0;
  });
  std::string key;
  for (size_t i = 0; i < starts.size(); ++i) {
    const Read record = read(starts[i]);
    if (i + 1 < starts.size() && compare_keys(read(starts[i + 1]).key, record.key) == 0) continue;
    key.assign(record.key.head);
    key.append(record.key.tail);
    visit(key, record.left);
  }
}

}  // namespace quenzil::app
