/*
 * Table tests for the item-map functions. Each one starts from a small state built by entry() and
 * state_with() and compares whole entries, so a stray change to any field fails. server_item()
 * gives every server record revision r2, size 10 and a time with a +02:00 offset, which several
 * expected values rely on.
 */
#include "sync-client/src/store/item_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quenzil::store {
namespace {

using protocol::ChangeEvent;
using protocol::SyncItem;

// Deriving the revision from the id lets tests tell an untouched entry from one replaced by the
// server's r2.
LocalItemState entry(std::string id, std::string path, bool deleted = false) {
  LocalItemState e;
  e.item_id = std::move(id);
  e.path = std::move(path);
  e.revision_id = "rev-" + e.item_id;
  e.deleted = deleted;
  return e;
}

LocalSyncState state_with(std::vector<LocalItemState> entries) {
  LocalSyncState state;
  for (auto& e : entries) state.items.emplace(e.item_id, e);
  return state;
}

SyncItem server_item(std::string id, std::string path) {
  SyncItem item;
  item.item_id = std::move(id);
  item.path = std::move(path);
  item.revision_id = "r2";
  item.size_bytes = 10;
  item.updated_at = "2024-03-01T10:00:00+02:00";
  return item;
}

TEST(TrimLeadingSlashes, RemovesOnlySlashesAtTheStart) {
  struct Case { std::string_view path; std::string_view want; };
  // Only "/" is trimmed; backslashes and inner or trailing slashes stay.
  const Case cases[] = {
      {"///a/b", "a/b"}, {"/", ""},         {"", ""},           {"a/b", "a/b"},
      {"a//b/", "a//b/"}, {"\\a", "\\a"},   {"/\\a/", "\\a/"},  {"//docs/a.txt", "docs/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(trim_leading_slashes(c.path), c.want);
  }
}

TEST(ItemStateFromServer, BuildsServerFieldsAndClampsNegativeSizes) {
  auto item = server_item("i1", "//docs/a.txt");
  item.size_bytes = -5;
  item.deleted = true;
  item.read_only = true;
  item.name = "a.txt";
  item.space_id = "s1";
  const auto got = item_state_from_server(LocalSyncState{}, item);
  EXPECT_EQ(got.item_id, "i1");
  EXPECT_EQ(got.path, "docs/a.txt");
  EXPECT_EQ(got.revision_id, "r2");
  EXPECT_TRUE(got.deleted);
  EXPECT_TRUE(got.read_only);
  EXPECT_EQ(got.size_bytes, 0u);
  // 10:00 at +02:00 is 08:00 UTC on 2024-03-01, which is 1709280000 seconds since the epoch, times
  // 1000.
  EXPECT_EQ(got.updated_at_ms, 1709280000000);
  // A new id gets the status of freshly synced content.
  EXPECT_EQ(got.hydration_status, HydrationStatus::Hydrated);
  EXPECT_EQ(got.local_size_bytes, 0u);
  EXPECT_EQ(got.last_accessed_at_ms, 0u);
}

TEST(ItemStateFromServer, KeepsTheLocalFieldsOfAnExistingEntry) {
  // The old entry differs from the server item in path, deletion, read-only flag and size, so each
  // server field is seen to win.
  auto old = entry("i1", "old/place.txt", /*deleted=*/true);
  old.hydration_status = HydrationStatus::Pinned;
  old.local_size_bytes = 1000;
  old.last_accessed_at_ms = 42;
  old.read_only = true;
  old.size_bytes = 7;
  const auto state = state_with({old});

  auto item = server_item("i1", "docs/a.txt");
  item.updated_at = "not a time";
  const auto got = item_state_from_server(state, item);
  EXPECT_EQ(got.hydration_status, HydrationStatus::Pinned);
  EXPECT_EQ(got.local_size_bytes, 1000u);
  EXPECT_EQ(got.last_accessed_at_ms, 42u);
  // Everything the server reports comes from the server.
  EXPECT_EQ(got.path, "docs/a.txt");
  EXPECT_EQ(got.revision_id, "r2");
  EXPECT_FALSE(got.deleted);
  EXPECT_FALSE(got.read_only);
  EXPECT_EQ(got.size_bytes, 10u);
  // An unparseable time becomes 0 rather than keeping anything from the old entry.
  EXPECT_EQ(got.updated_at_ms, 0);
  // Only read: the state itself is unchanged.
  EXPECT_EQ(state.items.at("i1"), old);
}

TEST(UpsertItem, ALiveEntryEvictsOthersOnItsPathExactly) {
  struct Case {
    std::string name;
    LocalItemState existing;
    LocalItemState incoming;
    bool existing_survives;
  };
  // Only a live incoming entry evicts, and only on a byte-exact path, so "Docs/x" and "docs/x"
  // coexist.
  const Case cases[] = {
      {"live onto live", entry("A", "docs/x"), entry("B", "docs/x"), false},
      {"live onto deleted", entry("A", "docs/x", true), entry("B", "docs/x"), false},
      {"deleted onto live", entry("A", "docs/x"), entry("B", "docs/x", true), true},
      {"letter case differs", entry("A", "Docs/x"), entry("B", "docs/x"), true},
      {"other path", entry("A", "docs/y"), entry("B", "docs/x"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = state_with({c.existing});
    upsert_item(state, c.incoming);
    EXPECT_EQ(state.items.at("B"), c.incoming);
    EXPECT_EQ(state.items.contains("A"), c.existing_survives);
    if (c.existing_survives) {
      EXPECT_EQ(state.items.at("A"), c.existing);
    }
  }
}

TEST(UpsertItem, ReplacesTheEntryUnderTheSameId) {
  auto state = state_with({entry("A", "docs/x"), entry("C", "docs/y")});
  auto moved = entry("A", "docs/y");
  moved.revision_id = "r9";
  upsert_item(state, moved);
  // A keeps its id but takes docs/y, so C, the other entry on that path, is evicted.
  ASSERT_EQ(state.items.size(), 1u);  // C held the path A moved onto
  EXPECT_EQ(state.items.at("A"), moved);

  // A second upsert under the same id replaces the whole entry, so its revision goes back to
  // "rev-A".
  upsert_item(state, entry("A", "docs/y"));
  EXPECT_EQ(state.items.at("A").revision_id, "rev-A");
}

TEST(ApplyChangeEvent, FoldsEachKindOfEvent) {
  auto known = entry("k", "docs/k.txt");
  known.hydration_status = HydrationStatus::Pinned;
  known.local_size_bytes = 5;
  known.size_bytes = 5;
  const LocalSyncState before = state_with({known});

  struct Case {
    std::string name;
    ChangeEvent event;
    std::optional<LocalItemState> want_k;  // the entry under "k" afterwards
    size_t want_size;
  };
  auto event = [](std::string item_id, int32_t kind, bool heartbeat = false,
                  std::optional<SyncItem> item = std::nullopt) {
    ChangeEvent e;
    e.item_id = std::move(item_id);
    e.kind = kind;
    e.heartbeat = heartbeat;
    e.item = std::move(item);
    e.cursor = "c-1";
    return e;
  };
  auto deleted_known = known;
  deleted_known.deleted = true;
  // The server fields change, while the Pinned status and local size 5 carry over from the known
  // entry.
  auto from_server = known;
  from_server.path = "moved/k.txt";
  from_server.revision_id = "r2";
  from_server.size_bytes = 10;
  from_server.updated_at_ms = 1709280000000;

  // A heartbeat wins even with an item attached. Item-less kinds other than 3 remove the entry,
  // and kind 3 on an unknown id adds nothing. A new id adds a second entry and leaves k as it was.
  const Case cases[] = {
      {"heartbeat with an item", event("k", 0, true, server_item("k", "moved/k.txt")), known, 1},
      {"heartbeat alone", event("k", 3, true), known, 1},
      {"deletion of a known id", event("k", 3), deleted_known, 1},
      {"deletion of an unknown id", event("u", 3), known, 1},
      {"kind 0 for a known id", event("k", 0), std::nullopt, 0},
      {"kind 4 for a known id", event("k", 4), std::nullopt, 0},
      {"kind 4 for an unknown id", event("u", 4), known, 1},
      // The item decides; the event's own id and kind are not used.
      {"item with kind 3", event("u", 3, false, server_item("k", "moved/k.txt")), from_server, 1},
      {"new item", event("k", 1, false, server_item("n", "docs/n.txt")), known, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = before;
    apply_change_event(state, c.event);
    EXPECT_EQ(state.items.size(), c.want_size);
    if (c.want_k) {
      ASSERT_TRUE(state.items.contains("k"));
      EXPECT_EQ(state.items.at("k"), *c.want_k);
    } else {
      EXPECT_FALSE(state.items.contains("k"));
    }
    EXPECT_EQ(state.cursor, "");  // the cursor is the pull step's
  }
}

TEST(RepathSubtree, MovesOnlyDescendantsByExactPrefix) {
  const auto before = state_with({
      entry("1", "a"), entry("2", "a/x"), entry("3", "a/x/y", true), entry("4", "ab/x"),
      entry("5", "A/x"), entry("6", "b/a/x"), entry("7", "a/"),
  });
  struct Case {
    std::string_view from, to;
    std::vector<std::pair<std::string, std::string>> want;  // id -> path
  };
  // Moving "a" to "b" moves "a/x", the tombstone "a/x/y" and "a/". It leaves "a" itself, "ab/x",
  // "A/x" and "b/a/x". Moving "a/x" to "c/d" changes only "a/x/y".
  const Case cases[] = {
      {"a", "b",
       {{"1", "a"}, {"2", "b/x"}, {"3", "b/x/y"}, {"4", "ab/x"}, {"5", "A/x"}, {"6", "b/a/x"},
        {"7", "b/"}}},
      {"a", "a",
       {{"1", "a"}, {"2", "a/x"}, {"3", "a/x/y"}, {"4", "ab/x"}, {"5", "A/x"}, {"6", "b/a/x"},
        {"7", "a/"}}},
      {"a/x", "c/d",
       {{"1", "a"}, {"2", "a/x"}, {"3", "c/d/y"}, {"4", "ab/x"}, {"5", "A/x"}, {"6", "b/a/x"},
        {"7", "a/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + std::string(c.to));
    auto state = before;
    repath_subtree(state, c.from, c.to);
    ASSERT_EQ(state.items.size(), c.want.size());
    for (const auto& [id, path] : c.want) EXPECT_EQ(state.items.at(id).path, path) << id;
    EXPECT_TRUE(state.items.at("3").deleted);  // tombstones move but stay tombstones
  }
}

}  // namespace
}  // namespace quenzil::store
