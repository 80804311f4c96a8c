/*
 * Tests the manifest's entry rules and its JSON form. They cover replacing and forgetting entries,
 * stamps tied to the bytes they were taken for, and hash texts kept exactly as given. They also
 * check the writer's exact layout, its escaping against the value tree, and its pieces against the
 * whole text and the reader.
 */
#include "app/src/sync_files/sync_manifest.h"

#include <gtest/gtest.h>

#include <cctype>

#include "app/src/sync_files/sync_manifest_json.h"
#include "base/json/writer.h"
#include "base/sha256.h"

namespace quenzil::app {
namespace {

// A key with no entry, as in an empty manifest, matches any content. Only a recorded hash of other
// bytes gives false.
TEST(SyncManifest, MatchesContentUnlessTheRecordedHashDiffers) {
  SyncManifest manifest;
  EXPECT_TRUE(manifest.matches_content("a.txt", "anything"));  // empty manifest
  manifest.record_content("a.txt", "r1", "hello");
  EXPECT_TRUE(manifest.matches_content("a.txt", "hello"));
  EXPECT_FALSE(manifest.matches_content("a.txt", "hello, edited"));
  EXPECT_TRUE(manifest.matches_content("other.txt", "hello, edited"));  // no entry
}

TEST(SyncManifest, RecordReplacesAndForgetRemoves) {
  SyncManifest manifest;
  manifest.record("Docs/a.txt", "r1", base::sha256_hex("one"));
  manifest.record("Docs/a.txt", "r2", base::sha256_hex("two"));
  ASSERT_EQ(manifest.entries.size(), 1u);
  EXPECT_EQ(manifest.entries.at("Docs/a.txt"), (ManifestEntry{"r2", base::sha256_hex("two")}));
  manifest.forget("Docs/a.txt");
  // Forgetting a key that was never recorded is a no-op, not an error.
  manifest.forget("never/there");
  EXPECT_TRUE(manifest.entries.empty());
}

TEST(SyncManifest, AStampGoesWithTheBytesItWasTakenFor) {
  SyncManifest manifest;
  const LocalStamp stamp{.size = 3, .modified_ns = 1'700'000'000'123'456'789, .inode = 42};
  // set_stamp on a key without an entry must not create one.
  manifest.set_stamp("Docs/a.txt", stamp);
  EXPECT_TRUE(manifest.entries.empty()) << "no entry, no stamp";
  manifest.record("Docs/a.txt", "r1", base::sha256_hex("one"));
  manifest.set_stamp("Docs/a.txt", stamp);
  EXPECT_EQ(manifest.entries.at("Docs/a.txt"), (ManifestEntry{"r1", base::sha256_hex("one"), stamp}));
  // New bytes: the stamp of the old ones goes.
  manifest.record("Docs/a.txt", "r2", base::sha256_hex("two"));
  EXPECT_EQ(manifest.entries.at("Docs/a.txt"), (ManifestEntry{"r2", base::sha256_hex("two"), std::nullopt}));
}

TEST(ManifestHash, KeepsEveryTextAsItWasGiven) {
  const std::string digest = base::sha256_hex("content");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case, one character short, one extra, a non-hex last character, empty and a single
  // letter: none of them is normalized or rejected.
  const std::string cases[] = {digest, upper, digest.substr(1), digest + "0", std::string(63, 'a') + "g", "", "h"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const ManifestHash hash(text);
    EXPECT_EQ(hash.text(), text);
    EXPECT_EQ(hash, text);
    EXPECT_EQ(hash, ManifestHash(text));
  }
  // Comparison is of exact text, so the upper-case form of a digest does not equal its lower-case
  // form.
  EXPECT_FALSE(ManifestHash(digest) == upper) << "equality is of the texts";
  EXPECT_FALSE(ManifestHash(digest) == base::sha256_hex("other"));
}

TEST(SyncManifestJson, HashesRoundTripByteForByte) {
  SyncManifest manifest;
  manifest.record("a.txt", "r1", base::sha256_hex("a"));
  // The upper-case prefix and the non-hash text check that the reader keeps hashes exactly as
  // written.
  manifest.record("b.txt", "r2", "ABCDEF" + base::sha256_hex("b").substr(6));
  manifest.record("c.txt", "r3", "not a hash");
  const std::string text = sync_manifest_to_json(manifest);
  auto back = sync_manifest_from_json(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, manifest);
  EXPECT_EQ(sync_manifest_to_json(*back), text);
  EXPECT_EQ(back->entries.at("a.txt").sha256.text(), base::sha256_hex("a"));
  EXPECT_EQ(back->entries.at("b.txt").sha256.text(), "ABCDEF" + base::sha256_hex("b").substr(6));
}

TEST(SyncManifestJson, WritesTheFileByteForByte) {
  EXPECT_EQ(sync_manifest_to_json(SyncManifest{}), "{\n  \"entries\": {}\n}");
  SyncManifest manifest;
  // Recorded out of order to show the writer sorts by key. The stamp's negative time and largest
  // 64-bit inode check that signed and unsigned numbers print whole.
  manifest.record("b/ü.txt", "r2", "ff");
  manifest.record("a.txt", "r1", "00");
  manifest.record("c.txt", "r3", "cc");
  manifest.set_stamp("c.txt", LocalStamp{.size = 7, .modified_ns = -5, .inode = 18'446'744'073'709'551'615u});
  EXPECT_EQ(sync_manifest_to_json(manifest), R"({
  "entries": {
    "a.txt": {
      "revision_id": "r1",
      "sha256": "00"
    },
    "b/ü.txt": {
      "revision_id": "r2",
      "sha256": "ff"
    },
    "c.txt": {
      "revision_id": "r3",
      "sha256": "cc",
      "stamp": {
        "size": 7,
        "modified_ns": -5,
        "inode": 18446744073709551615
      }
    }
  }
})");
  auto back = sync_manifest_from_json(sync_manifest_to_json(manifest));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, manifest);
}

// The text is written as it goes; it is what the file's value tree gives,
// whatever the texts hold.
TEST(SyncManifestJson, WritesWhatTheValueTreeWould) {
  SyncManifest manifest;
  // Quotes, backslashes, control bytes, a tab, invalid UTF-8 and an empty key must all come out
  // escaped as the value tree's writer escapes them.
  manifest.record("quote\"back\\slash", "r\n1", "\x01\x1f");
  manifest.record("tab\there/\xE2\x82\xAC.txt", "r2", "");
  manifest.record("bad\xFF\xFE utf-8", "r3\xC3", "h");
  manifest.record("", "r4", "h4");
  manifest.set_stamp("", LocalStamp{.size = 0, .modified_ns = 1, .inode = 2});
  base::json::JsonValue entries = base::json::JsonValue::object();
  for (const auto& [key, entry] : manifest.entries) {
    entries[key] = {{"revision_id", entry.revision_id}, {"sha256", entry.sha256.text()}};
    if (entry.stamp) {
      entries[key]["stamp"] = {
          {"size", entry.stamp->size}, {"modified_ns", entry.stamp->modified_ns}, {"inode", entry.stamp->inode}};
    }
  }
  const base::json::JsonValue file = {{"entries", entries}};
  EXPECT_EQ(sync_manifest_to_json(manifest), base::json::to_file_text(file));
}

TEST(SyncManifestJson, PiecesOfALargeManifestJoinToItsText) {
  SyncManifest manifest;
  // Each entry writes about 155 bytes, so 2000 entries come to roughly 300 KB. That is several 64
  // KiB pieces.
  for (int i = 0; i < 2000; ++i) {
    manifest.record("Folder " + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".txt", "rev-" + std::to_string(i),
                    std::string(64, "0123456789abcdef"[i % 16]));
  }
  std::vector<std::string> pieces;
  ASSERT_TRUE(write_sync_manifest_json(manifest, [&](std::string_view piece) -> base::Status {
    pieces.emplace_back(piece);
    return {};
  }));
  ASSERT_GT(pieces.size(), 2u) << "a manifest of this size takes several pieces";
  std::string joined;
  for (const std::string& piece : pieces) {
    // A piece is flushed once it reaches kManifestPieceBytes, so it can overrun only by its last
    // entry, which here is well under 1024 bytes.
    EXPECT_LT(piece.size(), kManifestPieceBytes + 1024);
    joined += piece;
  }
  EXPECT_EQ(joined, sync_manifest_to_json(manifest));
  auto back = sync_manifest_from_json(joined);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, manifest);

  // The sink's first failure ends the writing.
  size_t calls = 0;
  // The first full piece fails, so the sink is called once, and the remaining entries and the
  // closing text are never written.
  auto failed = write_sync_manifest_json(manifest, [&](std::string_view) -> base::Status {
    ++calls;
    return base::fail("disk full");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "disk full");
  EXPECT_EQ(calls, 1u);
}

TEST(SyncManifestJson, ReadsOnlyCompleteEntries) {
  // Unknown members at both levels are skipped, member order within an entry does not matter, and
  // trailing white space is allowed.
  auto extra = sync_manifest_from_json(
      R"({"version": 3, "entries": {"a": {"sha256": "h", "revision_id": "r", "x": 1}}} )");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->entries.at("a"), (ManifestEntry{"r", "h"}));

  struct Case { std::string_view text; std::string_view error; };
  // Each error message ends with the line and column at which the reader met the fault.
  const Case cases[] = {
      {R"({"entries": {"a": {"revision_id": "r"}}})", "missing field `sha256` at line 1 column 38"},
      {R"({})", "missing field `entries` at line 1 column 2"},
      {R"({"entries": {"a": {"revision_id": 1, "sha256": "h"}}})",
       "invalid type: integer `1`, expected a string at line 1 column 35"},
      {R"({"entries": {}} x)", "trailing characters at line 1 column 17"},
      {R"({"entries": {"a": {"revision_id": "r", "sha256": "h", "stamp": {"size": 1, "inode": 2}}}})",
       "missing field `modified_ns` at line 1 column 86"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto read = sync_manifest_from_json(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quenzil::app
