/*
 * Checks ManifestEntries against a std::map fed the same operations: a seeded random run of
 * inserts, replacements and erases, a large run with long texts and repeated rewrites,
 * re-recording a key viewed from the entries themselves, copies, moves and equality, and visit
 * order with early stop. expect_same is the shared check: it walks begin() to end() beside the
 * model, looks every key up by at() and find(), and collects the unordered for_each into a second
 * map.
 */
#include "app/src/sync_files/manifest_entries.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "base/sha256.h"

namespace quenzil::app {
namespace {

using Model = std::map<std::string, ManifestEntry>;

// Everything the entries say, against the map they stand for.
void expect_same(const ManifestEntries& entries, const Model& model) {
  // A size mismatch ends the check here; the walk below assumes equal counts.
  ASSERT_EQ(entries.size(), model.size());
  EXPECT_EQ(entries.empty(), model.empty());
  auto it = entries.begin();
  for (const auto& [key, entry] : model) {
    SCOPED_TRACE(key);
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->first, key);
    // Each dereference builds the entry from its record, so this compares revision, hash and stamp
    // together.
    EXPECT_EQ(it->second, entry);
    EXPECT_EQ(entries.at(key), entry);
    const auto found = entries.find(key);
    ASSERT_NE(found, entries.end());
    // Comparing text() checks that the stored form, digest or raw text, gives back the text it was
    // given.
    EXPECT_EQ(found->second.sha256.text(), entry.sha256.text());
    ++it;
  }
  EXPECT_EQ(it, entries.end());
  // The visit in no order gives each entry once.
  Model visited;
  EXPECT_TRUE(entries.for_each([&](std::string_view key, std::string_view revision, const ManifestHash& sha256,
                                   const std::optional<LocalStamp>& stamp) {
    // emplace fails on a key already visited, which catches an entry handed out twice.
    EXPECT_TRUE(visited.emplace(std::string(key), ManifestEntry(std::string(revision), sha256, stamp)).second);
    return true;
  }));
  EXPECT_EQ(visited, model);
}

// Keys that share prefixes and long runs, bytes above 0x7f (ordered as
// unsigned), hashes of every kind, texts of every length.
std::string random_key(std::mt19937& random) {
  // Nine parts, one of them empty, joined up to four at a time give few distinct keys, so inserts
  // often replace and erases often hit.
  static const std::string kParts[] = {"a", "A", "Docs/", "\xC3\xBC", "\xFF", "file-", "", "/", "z.txt"};
  std::string key;
  const int parts = std::uniform_int_distribution<int>(0, 4)(random);
  for (int i = 0; i < parts; ++i) key += kParts[std::uniform_int_distribution<size_t>(0, std::size(kParts) - 1)(random)];
  return key;
}

ManifestHash random_hash(std::mt19937& random) {
  const int kind = std::uniform_int_distribution<int>(0, 3)(random);
  const std::string digest = base::sha256_hex(std::to_string(random()));
  // Kind 0 is a canonical lower-case digest, kept as 32 bytes; kind 1 has the same length with
  // upper-case leading letters, so it stays text; kind 2 is empty; kind 3 is 1 to 40 'h's.
  if (kind == 0) return ManifestHash(digest);
  if (kind == 1) return ManifestHash("ABC" + digest.substr(3));
  if (kind == 2) return ManifestHash("");
  return ManifestHash(std::string(std::uniform_int_distribution<size_t>(1, 40)(random), 'h'));
}

TEST(ManifestEntries, BehaveAsAMapOfKeyToEntry) {
  std::mt19937 random(7);
  ManifestEntries entries;
  Model model;
  for (int step = 0; step < 20'000; ++step) {
    const std::string key = random_key(random);
    // Actions 0 to 2 erase, 3 to 5 insert with a stamp, 6 to 9 insert without one.
    const int action = std::uniform_int_distribution<int>(0, 9)(random);
    if (action < 3) {
      EXPECT_EQ(entries.erase(key), model.erase(key) == 1);
    } else {
      const std::string revision(std::uniform_int_distribution<size_t>(0, 30)(random), 'r');
      const ManifestHash hash = random_hash(random);
      std::optional<LocalStamp> stamp;
      if (action < 6) stamp = LocalStamp{.size = random(), .modified_ns = -static_cast<int64_t>(random()), .inode = random()};
      // Appending the step makes every revision distinct, so a replacement that kept the old
      // values would show.
      entries.insert_or_assign(key, revision + std::to_string(step), hash, stamp);
      model.insert_or_assign(key, ManifestEntry{revision + std::to_string(step), hash, stamp});
    }
    EXPECT_EQ(entries.contains(key), model.contains(key));
    EXPECT_EQ(entries.count(key), model.count(key));
    // A full comparison every 2,000 steps catches a divergence near where it began.
    if (step % 2'000 == 0) expect_same(entries, model);
  }
  expect_same(entries, model);
}

TEST(ManifestEntries, ManyEntriesLongTextsAndRewritesKeepEveryEntry) {
  ManifestEntries entries;
  Model model;
  const auto put = [&](const std::string& key, const std::string& revision, const ManifestHash& hash) {
    entries.insert_or_assign(key, revision, hash);
    model.insert_or_assign(key, ManifestEntry{revision, hash});
  };
  for (int i = 0; i < 30'000; ++i) {
    put("Folder " + std::to_string(i % 300) + "/file-" + std::to_string(i) + ".txt", "rev-" + std::to_string(i),
        base::sha256_hex(std::to_string(i)));
  }
  put(std::string(70'000, 'k'), std::string(20'000, 'r'), "h");  // larger than a block
  // An entry whose key, revision and hash are all empty.
  put("", "", "");
  // Rewriting every entry several times leaves most of the text unused
  // until it is compacted.
  for (int round = 0; round < 3; ++round) {
    // Iterating a copy keeps `entry` unchanged while put reassigns its key in `model`; each round
    // appends '+' to every revision.
    for (const auto& [key, entry] : Model(model)) put(key, entry.revision_id + "+", entry.sha256);
  }
  expect_same(entries, model);
  for (int i = 0; i < 30'000; i += 2) {
    const std::string key = "Folder " + std::to_string(i % 300) + "/file-" + std::to_string(i) + ".txt";
    EXPECT_TRUE(entries.erase(key));
    model.erase(key);
  }
  expect_same(entries, model);
}

TEST(ManifestEntries, AKeyTakenFromTheEntriesThemselvesCanBeRecordedAgain) {
  ManifestEntries entries;
  entries.insert_or_assign("a/b.txt", "r1", "h1");
  // With one entry, begin() is that entry, so `key` views bytes the entries themselves hold.
  const std::string_view key = entries.begin()->first;  // points into the entries
  entries.insert_or_assign(key, "r2", "h2");
  EXPECT_EQ(entries.at("a/b.txt"), (ManifestEntry{"r2", "h2"}));
  ASSERT_EQ(entries.size(), 1u);
}

TEST(ManifestEntries, CopiesMovesAndEqualityAreOfTheValues) {
  ManifestEntries entries;
  // A real digest beside a text that is no hash, so equality is checked across both stored forms.
  entries.insert_or_assign("b", "r2", base::sha256_hex("two"));
  entries.insert_or_assign("a", "r1", "not a hash");
  ManifestEntries copy = entries;
  EXPECT_EQ(copy, entries);
  copy.insert_or_assign("a", "r1", "not a hash!");
  EXPECT_NE(copy, entries) << "hash text differs";
  copy.insert_or_assign("a", "r1", "not a hash");
  EXPECT_EQ(copy, entries);
  copy.insert_or_assign("a", "r0", "not a hash");
  EXPECT_NE(copy, entries) << "revision differs";
  copy.erase("a");
  EXPECT_NE(copy, entries) << "size differs";
  // After the erase copy holds only b; adding c gives the same size as the original, with a
  // different key.
  copy.insert_or_assign("c", "r1", "not a hash");
  EXPECT_NE(copy, entries) << "key differs";
  copy = entries;
  copy.insert_or_assign("a", "r1", "not a hash", LocalStamp{.size = 1, .modified_ns = 2, .inode = 3});
  EXPECT_NE(copy, entries) << "a stamp";
  ManifestEntries stamped = copy;
  EXPECT_EQ(stamped, copy);
  stamped.insert_or_assign("a", "r1", "not a hash", LocalStamp{.size = 1, .modified_ns = 2, .inode = 4});
  EXPECT_NE(stamped, copy) << "stamp differs";
  // Now copy holds b and c, the two entries moved below.
  copy.erase("a");
  copy.insert_or_assign("c", "r1", "not a hash");
  // Digest and text of the same digits are the same hash only when the
  // text is the canonical one.
  ManifestEntries upper;
  upper.insert_or_assign("k", "r", "ABC" + base::sha256_hex("x").substr(3));
  ManifestEntries lower;
  lower.insert_or_assign("k", "r", "abc" + base::sha256_hex("x").substr(3));
  EXPECT_NE(upper, lower);

  ManifestEntries moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(copy.begin(), copy.end());
  EXPECT_EQ(moved.size(), 2u);
  copy = moved;
  EXPECT_EQ(copy, moved);
  EXPECT_THROW(static_cast<void>(moved.at("missing")), std::out_of_range);
}

TEST(ManifestEntries, VisitsInKeyOrderAndStopsWhenAsked) {
  ManifestEntries entries;
  // Inserted out of order, with the empty key and one key with bytes above 0x7f.
  for (const char* key : {"b", "\xC3\xA4", "B", "a/", "a", ""}) entries.insert_or_assign(key, "r", "h");
  std::string seen;
  EXPECT_TRUE(entries.for_each_in_key_order([&](std::string_view key, std::string_view, const ManifestHash&,
                                                const std::optional<LocalStamp>&) {
    seen += "[" + std::string(key) + "]";
    return true;
  }));
  // Unsigned byte order: the empty key first, upper case before lower case, a key before its
  // extensions, high bytes last.
  EXPECT_EQ(seen, "[][B][a][a/][b][\xC3\xA4]");
  size_t visits = 0;
  EXPECT_FALSE(entries.for_each_in_key_order([&](std::string_view, std::string_view, const ManifestHash&,
                                                 const std::optional<LocalStamp>&) {
    // The first visit returns true and the second false, so exactly two visits happen and the
    // result is false.
    return ++visits < 2;
  }));
  EXPECT_EQ(visits, 2u);
  visits = 0;
  EXPECT_FALSE(entries.for_each([&](std::string_view, std::string_view, const ManifestHash&,
                                    const std::optional<LocalStamp>&) { return ++visits < 3; }));
  EXPECT_EQ(visits, 3u);
}

}  // namespace
}  // namespace quenzil::app
