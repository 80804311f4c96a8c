#include "sync-client/src/store/saved_item_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quenzil::store {
namespace {

ItemRowDigest digest_of(unsigned value) {
  ItemRowDigest digest{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(value >> (i % 4 * 8));
  return digest;
}

// The rows agree with an ordered map of the same rows on every id of `pool`.
void expect_same_rows(const SavedItemRows& rows, const std::map<std::string, std::optional<ItemRowDigest>>& model,
                      const std::vector<std::string>& pool) {
  for (const std::string& id : pool) {
    const auto it = model.find(id);
    ASSERT_EQ(rows.contains(id), it != model.end()) << "id " << id;
    if (it == model.end()) continue;
    const ItemRowDigest probe = it->second.value_or(digest_of(0));
    EXPECT_EQ(rows.matches(id, probe), it->second.has_value()) << "id " << id;
    if (it->second) {
      EXPECT_FALSE(rows.matches(id, digest_of(~0u))) << "id " << id;
    }
  }
  std::map<std::string, int> visited;
  rows.for_each_id([&](std::string_view id) { ++visited[std::string(id)]; });
  std::map<std::string, int> expected;
  for (const auto& [id, digest] : model) expected[id] = 1;
  ASSERT_EQ(visited, expected);
  ASSERT_EQ(rows.size(), model.size());
}

// Random inserts, replacements and removals over a pool of ids, checked
// against an ordered map after every step: small pools churn the same few
// slots, large ones grow the table and pack the removed ids away (long ids
// pass the packing threshold sooner).
TEST(SavedItemRows, AgreesWithAnOrderedMapThroughGrowthRemovalsAndPacking) {
  struct Case {
    const char* name;
    unsigned pool;
    int steps;
    unsigned erase_in_ten;  // share of steps that remove a row
    std::string id_prefix;
  };
  const Case cases[] = {
      {"few short ids", 6, 400, 4, "i"},
      {"growing, rare removals", 3000, 6000, 1, "item-"},
      {"long ids, heavy churn", 800, 8000, 5, std::string(60, 'x')},
      {"empty and odd ids", 40, 2000, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pool;
    for (unsigned i = 0; i < c.pool; ++i) pool.push_back(i == 0 ? c.id_prefix : c.id_prefix + std::to_string(i));
    std::mt19937 random(c.pool);
    SavedItemRows rows;
    std::map<std::string, std::optional<ItemRowDigest>> model;
    expect_same_rows(rows, model, pool);
    for (int step = 0; step < c.steps; ++step) {
      const std::string& id = pool[random() % c.pool];
      if (random() % 10 < c.erase_in_ten) {
        rows.erase(id);
        model.erase(id);
      } else {
        const unsigned value = random();
        const std::optional<ItemRowDigest> digest =
            value % 7 == 0 ? std::nullopt : std::optional(digest_of(value | 1));
        rows.insert_or_assign(id, digest);
        model.insert_or_assign(id, digest);
      }
      if (step % 97 == 0 || c.pool < 100) {
        SCOPED_TRACE(step);
        expect_same_rows(rows, model, pool);
      }
    }
    expect_same_rows(rows, model, pool);
  }
}

TEST(SavedItemRows, EmptyRowsHoldNothing) {
  SavedItemRows rows;
  EXPECT_FALSE(rows.contains(""));
  EXPECT_FALSE(rows.matches("a", digest_of(1)));
  rows.erase("a");
  rows.insert_or_assign("a", std::nullopt);
  EXPECT_TRUE(rows.contains("a"));
  EXPECT_FALSE(rows.matches("a", ItemRowDigest{}));  // known to differ, not a zero digest
}

}  // namespace
}  // namespace quenzil::store
