#include "app/src/index/index_records.h"

#include <cstring>
#include <limits>
#include <new>

namespace quenzil::app {
namespace {

uint32_t text_size(std::string_view text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  return static_cast<uint32_t>(text.size());
}

}  // namespace

RecordView RecordView::of(const IndexedItem& item) {
  return RecordView{item.item_id,       item.revision_id, item.size_bytes,
                    item.updated_at_ms, item.is_folder,   item.has_local_copy};
}

IndexedItem RecordView::item() const {
  return IndexedItem{std::string(item_id), std::string(revision_id), size_bytes, updated_at_ms,
                     is_folder,            has_local_copy};
}

void IndexRecords::fill(Record& into, std::string_view key, const RecordView& record) {
  const uint32_t key_size = text_size(key);
  const uint32_t item_id_size = text_size(record.item_id);
  const uint32_t revision_size = text_size(record.revision_id);
  auto text = std::make_unique_for_overwrite<char[]>(size_t{key_size} + item_id_size + revision_size);
  char* out = text.get();
  // memcpy wants non-null pointers even for nothing to copy.
  const auto append = [&out](std::string_view part) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  append(key);
  append(record.item_id);
  append(record.revision_id);
  into.text = std::move(text);
  into.key_size = key_size;
  into.item_id_size = item_id_size;
  into.revision_size = revision_size;
  into.size_bytes = record.size_bytes;
  into.updated_at_ms = record.updated_at_ms;
  into.is_folder = record.is_folder;
  into.has_local_copy = record.has_local_copy;
}

uint32_t IndexRecords::add(std::string_view key, const RecordView& record) {
  Record made;
  fill(made, key, record);
  uint32_t number = free_;
  if (number == kNoRecord) {
    if (end_ == kNoRecord) throw std::bad_alloc();
    if ((end_ >> kBlockShift) == blocks_.size()) {
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(std::make_unique<Record[]>(kBlockSize));
    }
    number = end_;
  }
  // Nothing below throws.
  if (number == free_) {
    free_ = at(number).listing_position;
  } else {
    ++end_;
  }
  at(number) = std::move(made);
  ++live_;
  return number;
}

void IndexRecords::replace(uint32_t number, const RecordView& record) {
  Record& stored = at(number);
  Record made;
  // The key is read from the text that `made` replaces.
  fill(made, stored.key(), record);
  made.listing_position = stored.listing_position;
  stored = std::move(made);
}

void IndexRecords::free(uint32_t number) {
  Record& stored = at(number);
  stored = Record{};
  stored.listing_position = free_;
  free_ = number;
  --live_;
}

void IndexRecords::reserve(size_t records) {
  blocks_.reserve((records + kBlockSize - 1) >> kBlockShift);
}

}  // namespace quenzil::app
