#include "app/src/index/record_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace quenzil::app {
namespace {

std::multiset<uint32_t> records_under(const RecordTable& table, uint32_t hash) {
  std::multiset<uint32_t> records;
  table.for_each_under(hash, [&](uint32_t record) { records.insert(record); });
  return records;
}

// Every hash the model holds, and a few it does not, answer as it does.
void expect_same_contents(const RecordTable& table, const std::multimap<uint32_t, uint32_t>& model,
                          const std::vector<uint32_t>& hashes) {
  ASSERT_EQ(table.size(), model.size());
  for (const uint32_t hash : hashes) {
    SCOPED_TRACE(hash);
    std::multiset<uint32_t> wanted;
    const auto [first, last] = model.equal_range(hash);
    for (auto it = first; it != last; ++it) wanted.insert(it->second);
    ASSERT_EQ(records_under(table, hash), wanted);
    for (const uint32_t record : wanted) {
      EXPECT_EQ(table.find(hash, [&](uint32_t candidate) { return candidate == record; }), record);
    }
    EXPECT_EQ(table.find(hash, [](uint32_t) { return false; }), RecordTable::kNoRecord);
  }
}

// Random inserts and erases against a std::multimap, over few hashes so that
// runs collide, share hashes and wrap round the end of the slots (the
// largest hashes have their home in the last slot), and over enough records
// that the table grows several times and then empties again.
TEST(RecordTable, AgreesWithAMultimapThroughInsertsErasesAndGrowth) {
  const std::vector<uint32_t> hashes = {0, 1, 2, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 12345};
  for (const size_t hash_count : {size_t{1}, size_t{3}, hashes.size()}) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << "hashes " << hash_count << " seed " << seed);
      std::mt19937 random(seed);
      const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
      RecordTable table;
      std::multimap<uint32_t, uint32_t> model;
      uint32_t next_record = 0;
      for (int step = 0; step < 3000; ++step) {
        // First mostly inserts, then mostly erases.
        const bool grow = step < 1800 ? pick(4) != 0 : pick(4) == 0;
        if (grow || model.empty()) {
          const uint32_t hash = hashes[pick(hash_count)];
          table.insert(hash, next_record);
          model.emplace(hash, next_record++);
        } else if (pick(8) == 0) {
          // Absent: a record never stored, or a stored one under another hash.
          const auto stored = std::next(model.begin(), static_cast<long>(pick(model.size())));
          EXPECT_FALSE(table.erase(stored->first, next_record));
          if (hash_count > 1) {
            EXPECT_FALSE(table.erase(stored->first ^ 1, stored->second));
          }
        } else {
          const auto doomed = std::next(model.begin(), static_cast<long>(pick(model.size())));
          EXPECT_TRUE(table.erase(doomed->first, doomed->second));
          model.erase(doomed);
        }
        if (step % 97 == 0 || model.size() < 20) expect_same_contents(table, model, hashes);
        if (::testing::Test::HasFailure()) return;
      }
      while (!model.empty()) {
        EXPECT_TRUE(table.erase(model.begin()->first, model.begin()->second));
        model.erase(model.begin());
      }
      expect_same_contents(table, model, hashes);
    }
  }
}

TEST(RecordTable, KeepsItsRecordsAcrossAReserveAndFindsByTheCallersMatch) {
  RecordTable table;
  for (uint32_t record = 0; record < 50; ++record) table.insert(text_hash32("same"), record);
  table.insert(text_hash32("other"), 50);
  table.reserve(5000);
  table.reserve(3);  // never shrinks below what it holds
  EXPECT_EQ(table.size(), 51u);
  EXPECT_EQ(table.find(text_hash32("same"), [](uint32_t record) { return record == 42; }), 42u);
  EXPECT_EQ(table.find(text_hash32("other"), [](uint32_t) { return true; }), 50u);
  EXPECT_EQ(table.find(text_hash32("none"), [](uint32_t) { return true; }), RecordTable::kNoRecord);
  std::multiset<uint32_t> same;
  for (uint32_t record = 0; record < 50; ++record) same.insert(record);
  EXPECT_EQ(records_under(table, text_hash32("same")), same);
}

TEST(RecordTable, AnEmptyTableFindsAndErasesNothing) {
  RecordTable table;
  EXPECT_EQ(table.find(7, [](uint32_t) { return true; }), RecordTable::kNoRecord);
  EXPECT_FALSE(table.erase(7, 0));
  EXPECT_TRUE(records_under(table, 7).empty());
}

}  // namespace
}  // namespace quenzil::app
