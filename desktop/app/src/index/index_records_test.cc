/*
 * Checks IndexRecords against std::map models keyed by record number. The tests cover random adds,
 * replaces and frees, repeated text packing with oversized texts, and reuse of freed numbers with
 * the listing position kept across a replace. expect_same_records compares each live record's key
 * and fields through record() and through the single-field accessors.
 */
#include "app/src/index/index_records.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace quenzil::app {
namespace {

struct Stored {
  std::string key;
  IndexedItem item;
};

// Fails when for_each visits a number twice or misses a model number, or when the record count
// differs from the model's.
void expect_same_records(const IndexRecords& records, const std::map<uint32_t, Stored>& model) {
  ASSERT_EQ(records.size(), model.size());
  std::map<uint32_t, Stored> seen;
  records.for_each([&](uint32_t number) {
    EXPECT_TRUE(seen.emplace(number, Stored{std::string(records.key(number)), records.record(number).item()}).second);
  });
  ASSERT_EQ(seen.size(), model.size());
  for (const auto& [number, stored] : model) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(seen.contains(number));
    EXPECT_EQ(seen.at(number).key, stored.key);
    EXPECT_EQ(seen.at(number).item, stored.item);
    EXPECT_EQ(records.item_id(number), stored.item.item_id);
    EXPECT_EQ(records.is_folder(number), stored.item.is_folder);
  }
}

// Random adds, replaces and frees against a std::map of what each number
// holds, over more records than one block and with empty texts among them.
TEST(IndexRecords, HoldWhatWasStoredUnderEachNumberThroughAddsReplacesAndFrees) {
  std::mt19937 random(7);
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  // About one text in five is empty, so records with zero-length texts are covered, and so are
  // records whose whole text is empty.
  const auto text = [&](const char* stem) { return pick(5) == 0 ? std::string() : stem + std::to_string(pick(100000)); };
  const auto item = [&] {
    return IndexedItem{text("id-"), text("rev-"), pick(1000), static_cast<int64_t>(pick(1000)) - 500, pick(2) == 0,
                       pick(2) == 0};
  };
  IndexRecords records;
  std::map<uint32_t, Stored> model;
  for (int step = 0; step < 6000; ++step) {
    const size_t op = pick(10);
    // About six steps in ten add (every step adds while the model is empty), two replace and two
    // free. The store therefore ends with about 2,400 records, well past one 1,024-record block.
    if (op < 6 || model.empty()) {
      Stored stored{text("Team/folder/file-"), item()};
      const uint32_t number = records.add(stored.key, RecordView::of(stored.item));
      // A number comes back only after its model entry was erased, so a clash means one number was
      // given to two live records.
      ASSERT_FALSE(model.contains(number)) << "number handed out twice: " << number;
      model.emplace(number, std::move(stored));
    } else {
      const auto chosen = std::next(model.begin(), static_cast<long>(pick(model.size())));
      if (op < 8) {
        chosen->second.item = item();
        records.replace(chosen->first, RecordView::of(chosen->second.item));
      } else {
        records.free(chosen->first);
        model.erase(chosen);
      }
    }
    if (step % 250 == 0) expect_same_records(records, model);
  }
  expect_same_records(records, model);
}

// Texts replaced and freed many times over, so that the unused ones
// outweigh the rest again and again and the texts are packed each time:
// every record keeps its texts, large ones too.
TEST(IndexRecords, KeepEveryTextThroughRepeatedPacking) {
  IndexRecords records;
  std::map<uint32_t, Stored> model;
  for (int i = 0; i < 40; ++i) {
    Stored stored{"Team/folder/file-" + std::to_string(i), IndexedItem{"id-" + std::to_string(i), "rev-0", 1, 2, false, false}};
    model.emplace(records.add(stored.key, RecordView::of(stored.item)), std::move(stored));
  }
  for (int round = 0; round < 3'000; ++round) {
    auto& [number, stored] = *std::next(model.begin(), round % 40);
    // Now and then a text larger than a block.
    stored.item.revision_id = "rev-" + std::to_string(round) + std::string(round % 500 == 0 ? 70'000 : round % 90, 'r');
    records.replace(number, RecordView::of(stored.item));
    if (round % 7 == 0) {
      const uint32_t freed = std::next(model.begin(), (round / 7) % model.size())->first;
      records.free(freed);
      Stored again = std::move(model.at(freed));
      model.erase(freed);
      // The number just freed heads the free list, so this add takes it straight back; the model
      // is keyed by whatever number comes back.
      model.emplace(records.add(again.key, RecordView::of(again.item)), std::move(again));
    }
  }
  expect_same_records(records, model);
}

TEST(IndexRecords, HandFreedNumbersOutAgainAndKeepTheListingPositionAcrossAReplace) {
  IndexRecords records;
  const IndexedItem item{"id", "rev", 1, 2, false, true};
  const uint32_t first = records.add("a", RecordView::of(item));
  const uint32_t second = records.add("b", RecordView::of(item));
  records.set_listing_position(second, 17);
  records.replace(second, RecordView::of(IndexedItem{"id2", "", 3, 4, true, false}));
  EXPECT_EQ(records.listing_position(second), 17u);
  EXPECT_EQ(records.key(second), "b");
  records.free(first);
  // The most recently freed number is the first one that add hands out.
  EXPECT_EQ(records.add("c", RecordView::of(item)), first);
  EXPECT_EQ(records.key(first), "c");
  EXPECT_EQ(records.size(), 2u);
}

}  // namespace
}  // namespace quenzil::app
