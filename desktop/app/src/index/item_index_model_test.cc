// Checks the index's secondary maps against the plain reading of each query:
// a model that keeps only the key -> record map and answers every query by
// walking it, driven through the same random changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "app/src/index/item_index.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {
namespace {

// Keeps only the key to record map, ordered, and answers each query by walking all of it; keys go
// through index_key just as the index's writes do.
class ModelIndex {
 public:
  // A later insert under the same index key replaces the earlier record, as insert_index_item
  // does.
  void insert(std::string_view path, IndexedItem record) { map_[index_key(path)] = std::move(record); }
  void remove(std::string_view id) {
    // Every key holding the id goes, so an id inserted under several paths loses all of them.
    std::erase_if(map_, [&](const auto& entry) { return entry.second.item_id == id; });
  }
  void replace(std::map<std::string, IndexedItem> map) { map_ = std::move(map); }

  // Root when `folder` is absent or its index form is empty: the prefix stays empty. Otherwise
  // trailing "/" are stripped and one put back, so "Docs" and "Docs/" both list under "Docs/".
  std::set<std::pair<std::string, std::string>> children(std::optional<std::string_view> folder) const {
    std::string prefix;
    const std::string normal = folder ? index_key(*folder) : std::string();
    if (!normal.empty()) {
      prefix = normal;
      while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
      prefix += "/";
    }
    std::map<std::string, IndexedItem> result;
    for (const auto& [key, record] : map_) {
      // Keys outside the folder and, below, the folder's own key (empty rest) are not listed.
      if (!key.starts_with(prefix)) continue;
      const std::string rest = key.substr(prefix.size());
      const size_t slash = rest.find('/');
      // A deeper key such as "Docs/a/b" under prefix "Docs/" stands for child "Docs/a".
      // try_emplace never overwrites, so a real record already there stays.
      if (slash != std::string::npos) {
        const std::string child = prefix + rest.substr(0, slash);
        result.try_emplace(child, synthetic_folder_entry(child));
      } else if (!rest.empty()) {
        // Here the key is prefix plus rest, the same string as a synthetic child would get, so
        // insert_or_assign lets a real record beat a synthetic entry met earlier in the walk.
        result.insert_or_assign(key, record);
      }
    }
    // Only key and item id are compared for listings.
    return flatten(result);
  }

  IndexCounts counts() const {
    IndexCounts counts;
    // Each record counts once, as a folder or a file by its own flag.
    for (const auto& [key, record] : map_) (record.is_folder ? counts.folders : counts.files)++;
    return counts;
  }

  // Every key a query by id may answer.
  std::set<std::string> keys_of_item(std::string_view id) const {
    std::set<std::string> keys;
    for (const auto& [key, record] : map_) {
      if (record.item_id == id) keys.insert(key);
    }
    return keys;
  }

  // Every answer find_item_by_key may give.
  std::set<std::string> keys_for(std::string_view path) const {
    const std::string normal = index_key(path);
    // An exact index-form key is the only answer.
    if (map_.contains(normal)) return {normal};
    std::set<std::string> keys;
    // Otherwise the index may pick any key whose Windows-safe spelling matches, so all of them are
    // allowed.
    for (const auto& [key, record] : map_) {
      if (cfapi::sanitize_relative_path(key) == normal) keys.insert(key);
    }
    // No match at all: the path in index form itself.
    if (keys.empty()) keys.insert(normal);
    return keys;
  }

  const std::map<std::string, IndexedItem>& map() const { return map_; }

  static std::set<std::pair<std::string, std::string>> flatten(
      const std::map<std::string, IndexedItem>& entries) {
    std::set<std::pair<std::string, std::string>> flat;
    for (const auto& [key, record] : entries) flat.emplace(key, record.item_id);
    return flat;
  }

 private:
  std::map<std::string, IndexedItem> map_;
};

// The set would merge a key the index lists twice, so each emplace must be new.
std::set<std::pair<std::string, std::string>> flatten(const std::vector<IndexEntry>& entries) {
  std::set<std::pair<std::string, std::string>> flat;
  for (const auto& [key, record] : entries) {
    EXPECT_TRUE(flat.emplace(key, record.item_id).second) << "listed twice: " << key;
  }
  return flat;
}

class Generator {
 public:
  // A fixed seed replays the same run, so a failing seed can be rerun as is.
  explicit Generator(uint32_t seed) : random_(seed) {}

  // Short paths over few names, with the separators and names that make the
  // rules' corners: empty components, trailing and leading separators,
  // backslashes, names Windows refuses.
  std::string path() {
    static const char* const kNames[] = {"a", "b", "A", "con", "x:", "d.", "", "Docs"};
    static const char* const kSeparators[] = {"/", "/", "/", "\\", "//"};
    std::string path;
    // One path in six starts with a separator, and each has one to four components.
    if (pick(6) == 0) path += kSeparators[pick(5)];
    const size_t parts = 1 + pick(4);
    for (size_t i = 0; i < parts; ++i) {
      if (i > 0) path += kSeparators[pick(5)];
      path += kNames[pick(8)];
    }
    // One in eight ends with "/".
    if (pick(8) == 0) path += "/";
    return path;
  }
  // Only twelve ids, the same twelve the id checks ask about, so removals and lookups often hit
  // items that exist.
  std::string id() { return "id" + std::to_string(pick(12)); }
  IndexedItem record() {
    // One revision in three is empty; the folder flag comes from the revision, so a record never
    // says folder against its revision.
    const std::string revision = pick(3) == 0 ? "" : "r" + std::to_string(pick(3));
    return IndexedItem{id(), revision, pick(100), static_cast<int64_t>(pick(100)),
                       is_folder_revision(revision), pick(2) == 0};
  }
  // Uniform in 0 to n-1; n must not be 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

 private:
  std::mt19937 random_;
};

void expect_same_answers(const ItemIndex& index, const ModelIndex& model, Generator& generate) {
  EXPECT_EQ(index.count_index_items(), model.counts());
  std::set<std::string> snapshot;
  for (const std::string& key : index.snapshot_item_index()) snapshot.insert(key);
  std::set<std::string> model_keys;
  for (const auto& [key, record] : model.map()) model_keys.insert(key);
  // A mismatch here stops the rest, whose expectations would all follow from it.
  ASSERT_EQ(snapshot, model_keys);

  // The root three ways, every key (files too) and random paths that mostly name nothing.
  std::vector<std::optional<std::string>> folders = {std::nullopt, "", "/"};
  for (const auto& [key, record] : model.map()) folders.push_back(key);
  for (int i = 0; i < 20; ++i) folders.push_back(generate.path());
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.value_or("(root)"));
    const std::vector<IndexEntry> children = index.children_of_folder(folder);
    EXPECT_EQ(flatten(children), model.children(folder));
    // What the placement rules ask of a folder, without the listing.
    const auto is_folder = [](const IndexEntry& child) { return child.second.is_folder; };
    // The root is asked as "", since this call takes no optional.
    const FolderChildKinds kinds = index.folder_child_kinds(folder.value_or(""));
    EXPECT_EQ(kinds.folders, std::ranges::any_of(children, is_folder));
    // Files means some child is not a folder; an empty listing gives false for both.
    EXPECT_EQ(kinds.files, !std::ranges::all_of(children, is_folder));
  }
  for (int i = 0; i < 12; ++i) {
    const std::string id = "id" + std::to_string(i);
    const std::set<std::string> keys = model.keys_of_item(id);
    const auto entry = index.find_item_entry_by_id(id);
    // With several keys for one id the index may answer any of them, so only membership is
    // checked, then the record under that key.
    ASSERT_EQ(entry.has_value(), !keys.empty()) << id;
    if (entry) {
      EXPECT_TRUE(keys.contains(entry->first)) << id;
      EXPECT_EQ(entry->second, model.map().at(entry->first));
      EXPECT_EQ(index.find_item_by_id(id), entry->second);
    }
  }
  for (int i = 0; i < 20; ++i) {
    const std::string path = generate.path();
    SCOPED_TRACE(path);
    // The answer must lie in the model's set of allowed answers.
    EXPECT_TRUE(model.keys_for(path).contains(index.find_item_by_key(path)));
    // lookup_item_by_path is exact, so it is compared with the model's exact index-form entry.
    const auto found = model.map().find(index_key(path));
    const auto looked_up = index.lookup_item_by_path(path);
    ASSERT_EQ(looked_up.has_value(), found != model.map().end());
    if (looked_up) {
      EXPECT_EQ(*looked_up, found->second);
    }
  }
}

TEST(ItemIndexModel, AnswersAsAWalkOfTheWholeMapWould) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Generator generate(seed);
    ItemIndex index;
    ModelIndex model;
    store::ItemMap items;  // the engine's, at the last rebuild
    for (int step = 0; step < 60; ++step) {
      // Six steps in ten insert, three remove by id, one rebuilds.
      const size_t op = generate.pick(10);
      if (op < 6) {
        const std::string path = generate.path();
        const IndexedItem record = generate.record();
        index.insert_index_item(path, record);
        model.insert(path, record);
      } else if (op < 9) {
        const std::string id = generate.id();
        index.update_item_index(id);
        model.remove(id);
      } else {
        // A rebuild from engine items with distinct paths (so that no
        // numbering applies and the model can follow): mostly the last
        // rebuild's items with one of them changed, added, made a tombstone
        // or removed, which the index takes in place when it holds enough
        // of them already; sometimes all new ones.
        const auto engine_item = [&](size_t k) {
          store::LocalItemState item;
          item.item_id = "id" + std::to_string(k);
          // The path ends in the digit k, so no two engine items share a path.
          item.path = generate.path() + std::to_string(k);
          item.revision_id = generate.pick(3) == 0 ? "" : "r" + std::to_string(generate.pick(3));
          item.size_bytes = generate.pick(3);
          // One item in six is a tombstone, which the rebuild must leave out.
          item.deleted = generate.pick(6) == 0;
          return item;
        };
        // All eight anew when nothing was built yet or one time in four; otherwise k runs to 9, so
        // ids 8 and 9 can join, and an erase may name an id that is absent.
        if (items.empty() || generate.pick(4) == 0) {
          items.clear();
          for (size_t k = 0; k < 8; ++k) items.insert_or_assign("id" + std::to_string(k), engine_item(k));
        } else {
          const size_t k = generate.pick(10);
          if (generate.pick(4) == 0) {
            items.erase("id" + std::to_string(k));
          } else {
            items.insert_or_assign("id" + std::to_string(k), engine_item(k));
          }
        }
        // The record a rebuild is expected to make from each live engine item, under its path in
        // index form, with the folder flag again from the revision.
        std::map<std::string, IndexedItem> expected;
        for (const auto& [id, item] : items) {
          if (item.deleted) continue;
          expected[index_key(item.path)] = IndexedItem{item.item_id, item.revision_id, item.size_bytes, 0,
                                                       is_folder_revision(item.revision_id), true};
        }
        index.rebuild_item_index(items);
        model.replace(expected);
      }
      expect_same_answers(index, model, generate);
      // The first failing step ends the test, so later steps do not pile up failures that follow
      // from it.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quenzil::app
