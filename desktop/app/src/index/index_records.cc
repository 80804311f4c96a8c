#include "app/src/index/index_records.h"

#include <algorithm>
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

char* IndexRecords::text_room(size_t size) {
  if (size > text_left_) {
    text_blocks_.reserve(text_blocks_.size() + 1);
    if (size > kTextBlockBytes / 4) {
      // A large text gets a block of its own; the ordinary block goes on.
      text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      return text_blocks_.back().get();
    }
    text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kTextBlockBytes));
    text_free_ = text_blocks_.back().get();
    text_left_ = kTextBlockBytes;
  }
  char* room = text_free_;
  text_free_ += size;
  text_left_ -= size;
  return room;
}

void IndexRecords::fill(Record& into, std::string_view key, const RecordView& record) {
  const uint32_t key_size = text_size(key);
  const uint32_t item_id_size = text_size(record.item_id);
  const uint32_t revision_size = text_size(record.revision_id);
  const size_t size = size_t{key_size} + item_id_size + revision_size;
  char* const text = size == 0 ? nullptr : text_room(size);
  char* out = text;
  // memcpy wants non-null pointers even for nothing to copy.
  const auto append = [&out](std::string_view part) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  };
  append(key);
  append(record.item_id);
  append(record.revision_id);
  text_live_ += size;
  into.text = text;
  into.key_size = key_size;
  into.item_id_size = item_id_size;
  into.revision_size = revision_size;
  into.size_bytes = record.size_bytes;
  into.updated_at_ms = record.updated_at_ms;
  into.is_folder = record.is_folder;
  into.has_local_copy = record.has_local_copy;
  into.live = true;
}

void IndexRecords::drop_text(const Record& stored) {
  text_live_ -= stored.text_size();
  text_dead_ += stored.text_size();
  if (text_dead_ > kTextBlockBytes && text_dead_ > text_live_) pack_texts();
}

void IndexRecords::pack_texts() {
  // The live texts into fresh blocks, their pointers moved over only once
  // every block was had: short of memory, the texts stay as they are.
  std::vector<std::unique_ptr<char[]>> packed;
  std::vector<char*> placed;
  try {
    placed.reserve(end_);
    size_t left = 0;
    char* free = nullptr;
    for (uint32_t number = 0; number < end_; ++number) {
      const Record& stored = at(number);
      const size_t size = stored.live ? stored.text_size() : 0;
      if (size > left) {
        const size_t block = std::max(kTextBlockBytes, size);
        packed.reserve(packed.size() + 1);
        packed.push_back(std::make_unique_for_overwrite<char[]>(block));
        free = packed.back().get();
        left = block;
      }
      placed.push_back(size == 0 ? nullptr : free);
      free += size;
      left -= size;
    }
    // Nothing below throws.
    for (uint32_t number = 0; number < end_; ++number) {
      Record& stored = at(number);
      if (placed[number] != nullptr) {
        std::memcpy(placed[number], stored.text, stored.text_size());
        stored.text = placed[number];
      } else if (!stored.live || stored.text_size() == 0) {
        stored.text = nullptr;
      }
    }
    text_blocks_ = std::move(packed);
    text_free_ = left > 0 ? free : nullptr;
    text_left_ = left;
    text_dead_ = 0;
  } catch (const std::bad_alloc&) {
    // Packing only gives memory back; without it the texts stay where they are.
  }
}

uint32_t IndexRecords::add(std::string_view key, const RecordView& record) {
  uint32_t number = free_;
  if (number == kNoRecord) {
    if (end_ == kNoRecord) throw std::bad_alloc();
    if ((end_ >> kBlockShift) == blocks_.size()) {
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(std::make_unique<Record[]>(kBlockSize));
    }
    number = end_;
  }
  // The text last, so that a failure to store it leaves nothing half done.
  Record made;
  fill(made, key, record);
  // Nothing below throws.
  if (number == free_) {
    free_ = at(number).listing_position;
  } else {
    ++end_;
  }
  at(number) = made;
  ++live_;
  return number;
}

void IndexRecords::replace(uint32_t number, const RecordView& record) {
  Record& stored = at(number);
  Record made;
  // The key is read from the text that `made` replaces, which stays where
  // it is until the texts are packed below.
  fill(made, stored.key(), record);
  made.listing_position = stored.listing_position;
  const Record replaced = stored;
  stored = made;
  drop_text(replaced);
}

void IndexRecords::free(uint32_t number) {
  Record& stored = at(number);
  const Record freed = stored;
  stored = Record{};
  stored.listing_position = free_;
  free_ = number;
  --live_;
  drop_text(freed);
}

void IndexRecords::reserve(size_t records) {
  blocks_.reserve((records + kBlockSize - 1) >> kBlockShift);
}

}  // namespace quenzil::app
