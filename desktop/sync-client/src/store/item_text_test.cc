/*
 * Tests ItemText over a shared list of texts on both sides of the 15-byte inline limit, some with
 * NUL bytes inside. The tests check that content and conversions survive, and that copies and
 * moves keep the text while a moved-from text becomes empty. Comparison and order must match
 * std::string byte order. A map with a transparent comparator must find entries by string or view,
 * and joining and the search helpers must give std::string results.
 */
#include "sync-client/src/store/item_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenzil::store {
namespace {

using namespace std::string_literals;

// Texts on both sides of the inline limit, with bytes a C string would cut.
const std::vector<std::string> kTexts = {
    ""s,
    "a"s,
    "docs/a.txt"s,
    std::string(ItemText::kInlineCapacity, 'x'),
    std::string(ItemText::kInlineCapacity + 1, 'y'),
    "nul\0inside"s,
    "long/with\0nul/in/the/middle/of/it.bin"s,
    std::string(5000, 'z'),
};

TEST(ItemText, HoldsEveryTextByteForByteInSixteenBytes) {
  static_assert(sizeof(ItemText) == 16);
  for (const std::string& text : kTexts) {
    // Traces the size rather than the text, since a text may be 5000 bytes long or contain a NUL.
    SCOPED_TRACE(text.size());
    const ItemText held(text);
    EXPECT_EQ(held.size(), text.size());
    EXPECT_EQ(held.empty(), text.empty());
    EXPECT_EQ(held.view(), text);
    EXPECT_EQ(held.str(), text);
    const std::string converted = held;
    EXPECT_EQ(converted, text);
    std::ostringstream printed;
    printed << held;
    EXPECT_EQ(printed.str(), text);
  }
  EXPECT_EQ(ItemText().view(), "");
  EXPECT_EQ(ItemText("from a literal").view(), "from a literal");
}

TEST(ItemText, CopiesAndMovesKeepTheTextAndAMovedFromTextIsEmpty) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    ItemText original(text);
    ItemText copy(original);
    EXPECT_EQ(copy, text);
    EXPECT_EQ(original, text);
    // For a heap text, a different address shows that the copy made its own block instead of
    // sharing the source's.
    if (original.size() > ItemText::kInlineCapacity) EXPECT_NE(copy.data(), original.data());

    ItemText moved(std::move(copy));
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());  // NOLINT: what a move leaves is part of the contract

    // Over texts of either form, the previous one released (the sanitizers
    // see a leak or a double release).
    for (const std::string& before : kTexts) {
      // Assigns over every text in both forms, so inline-over-heap, heap-over-inline and the like
      // pairs all run through release.
      ItemText assigned(before);
      assigned = original;
      EXPECT_EQ(assigned, text);
      ItemText move_assigned(before);
      ItemText source(original);
      move_assigned = std::move(source);
      EXPECT_EQ(move_assigned, text);
      EXPECT_TRUE(source.empty());  // NOLINT
    }

    // Self-assignment through an alias: both operators check this against &other and skip the
    // work, so the text survives.
    ItemText& alias = original;
    original = alias;
    EXPECT_EQ(original, text);
    original = std::move(alias);
    EXPECT_EQ(original, text);
  }
}

TEST(ItemText, ComparesAndOrdersAsItsBytesAgainstAnyText) {
  for (const std::string& a : kTexts) {
    for (const std::string& b : kTexts) {
      SCOPED_TRACE(a.size());
      SCOPED_TRACE(b.size());
      const ItemText ta(a);
      const ItemText tb(b);
      EXPECT_EQ(ta == tb, a == b);
      EXPECT_EQ(ta == b, a == b);
      EXPECT_EQ(a == tb, a == b);
      EXPECT_EQ(ta < tb, a < b);
      EXPECT_EQ(ta < b, a < b);
      // With a view on the left no operator matches directly; C++20 rewrites the comparison with
      // the arguments reversed, using ItemText's operator<=>.
      EXPECT_EQ(std::string_view(b) < ta, b < a);
    }
  }
}

TEST(ItemText, AMapKeyedByItFindsEntriesByAnyText) {
  // std::less<> makes lookup heterogeneous, so find takes a std::string, a view or a literal
  // without building an ItemText.
  std::map<ItemText, int, std::less<>> map;
  for (size_t i = 0; i < kTexts.size(); ++i) map.emplace(kTexts[i], static_cast<int>(i));
  std::vector<std::string> order;
  for (const auto& [key, value] : map) order.push_back(key.str());
  // Map order must equal std::sort over std::string, which is byte order, including the empty text
  // and texts holding NULs.
  std::vector<std::string> sorted = kTexts;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(order, sorted);
  for (size_t i = 0; i < kTexts.size(); ++i) {
    auto by_string = map.find(kTexts[i]);
    ASSERT_NE(by_string, map.end());
    EXPECT_EQ(by_string->second, static_cast<int>(i));
    EXPECT_EQ(map.find(std::string_view(kTexts[i])), by_string);
  }
  EXPECT_EQ(map.find("absent"), map.end());
}

TEST(ItemText, JoinsWithOtherTextsIntoAString) {
  // At 33 bytes this is a heap text, while name is inline, so the joins mix both forms.
  const ItemText folder("a/long/folder/name/past/the/limit");
  const ItemText name("b.txt");
  EXPECT_EQ(folder + "/" + name, "a/long/folder/name/past/the/limit/b.txt");
  EXPECT_EQ("top/" + name, "top/b.txt");
  EXPECT_EQ(std::string("x/") + folder, "x/a/long/folder/name/past/the/limit");
  EXPECT_EQ(name + name, "b.txtb.txt");
  EXPECT_EQ(folder.substr(7, 6), "folder");
  EXPECT_TRUE(folder.starts_with("a/long/"));
  // In "a/long/folder/name/past/the/limit" the size is 33 and the last slash is at 27, which is 33
  // - 6, just before "limit".
  EXPECT_EQ(folder.rfind('/'), folder.size() - 6);
}

}  // namespace
}  // namespace quenzil::store
