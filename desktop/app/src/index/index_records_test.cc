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
  const auto text = [&](const char* stem) { return pick(5) == 0 ? std::string() : stem + std::to_string(pick(100000)); };
  const auto item = [&] {
    return IndexedItem{text("id-"), text("rev-"), pick(1000), static_cast<int64_t>(pick(1000)) - 500, pick(2) == 0,
                       pick(2) == 0};
  };
  IndexRecords records;
  std::map<uint32_t, Stored> model;
  for (int step = 0; step < 6000; ++step) {
    const size_t op = pick(10);
    if (op < 6 || model.empty()) {
      Stored stored{text("Team/folder/file-"), item()};
      const uint32_t number = records.add(stored.key, RecordView::of(stored.item));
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
  EXPECT_EQ(records.add("c", RecordView::of(item)), first);
  EXPECT_EQ(records.key(first), "c");
  EXPECT_EQ(records.size(), 2u);
}

}  // namespace
}  // namespace quenzil::app
