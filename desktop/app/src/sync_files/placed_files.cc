#include "app/src/sync_files/placed_files.h"

#include <algorithm>
#include <cstring>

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

// One record as written by PlacedFiles::record.
struct Read {
  std::string_view key;
  LeftFile left;
  const uint8_t* next = nullptr;
};

Read read_record(const uint8_t* in) {
  Read read;
  const size_t key_size = take_number(in);
  read.key = std::string_view(reinterpret_cast<const char*>(in), key_size);
  in += key_size;
  read.left.type = static_cast<base::FileType>(*in++);
  read.left.size = take_number(in);
  read.left.modified_ns = static_cast<int64_t>(take_number(in));
  read.left.inode = take_number(in);
  read.next = in;
  return read;
}

}  // namespace

LeftFile left_file(const base::FileInfo& info) {
  return LeftFile{.type = info.type, .size = info.size, .modified_ns = info.modified_ns, .inode = info.inode};
}

void PlacedFiles::swap(PlacedFiles& other) noexcept { blocks_.swap(other.blocks_); }

void PlacedFiles::record(std::string_view key, const base::FileInfo& info) {
  const size_t most = key.size() + 1 + 4 * kMostNumberBytes;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < most) {
    // A record larger than a block gets one of its own size.
    const size_t size = std::max(kBlockBytes, most);
    blocks_.push_back(Block{.bytes = std::make_unique_for_overwrite<uint8_t[]>(size), .used = 0, .size = size});
  }
  Block& block = blocks_.back();
  uint8_t* out = block.bytes.get() + block.used;
  out = put_number(out, key.size());
  if (!key.empty()) std::memcpy(out, key.data(), key.size());
  out += key.size();
  *out++ = static_cast<uint8_t>(info.type);
  out = put_number(out, info.size);
  out = put_number(out, static_cast<uint64_t>(info.modified_ns));
  out = put_number(out, info.inode);
  block.used = static_cast<size_t>(out - block.bytes.get());
}

void PlacedFiles::for_each(const std::function<void(std::string_view key, const LeftFile& left)>& visit) const {
  // Where each record starts, in the order they were made.
  std::vector<const uint8_t*> starts;
  for (const Block& block : blocks_) {
    for (const uint8_t* at = block.bytes.get(); at < block.bytes.get() + block.used; at = read_record(at).next) {
      starts.push_back(at);
    }
  }
  // In key order, a key's later records after its earlier ones; the last one counts.
  std::stable_sort(starts.begin(), starts.end(),
                   [](const uint8_t* a, const uint8_t* b) { return read_record(a).key < read_record(b).key; });
  for (size_t i = 0; i < starts.size(); ++i) {
    const Read read = read_record(starts[i]);
    if (i + 1 < starts.size() && read_record(starts[i + 1]).key == read.key) continue;
    visit(read.key, read.left);
  }
}

}  // namespace quenzil::app
