/*
 * Tests the placeholder operations against the simulated on-demand file service that
 * ProviderSimFixture supplies. Before each test, SetUp registers a sync root. Each test then lays
 * out plain files, folders or placeholders on disk and calls one Placeholders operation. It checks
 * the item state the simulation reports, the bytes on disk, the log lines and the paths left in
 * RecentOwnWrites. Entries come from file_entry and folder_entry, and what the client knows of
 * local copies is passed in through manifest, keyed by remote path. Failures are armed with
 * sim_.fail_next before the call they should hit, and ScriptedProvider and SimShell take the
 * provider's and a program's part where fetches or listings are under test.
 */
#include "sync-client-windows-cfapi/src/placeholders.h"

#include <map>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi_platform/scripted_provider.h"
#include "sync-client-windows-cfapi/src/placeholder_records.h"
#include "sync-client-windows-cfapi/src/sync_root.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/provider_sim_fixture.h"
#include "testing/content_hash.h"

namespace quenzil::cfapi {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Derives every field but the revision and size from the name: file_entry("a.txt", "r1", 3) gives
// item_id "id-a.txt", remote_path "/a.txt" and identity "r1". Both times are fixed so that tests
// can compare them with the file times the placeholder carries.
PlaceholderEntry file_entry(std::string name, std::string revision, uint64_t size) {
  PlaceholderEntry out;
  out.item_id = "id-" + name;
  out.name = std::move(name);
  // Reads out.name, because `name` was moved into it on the line above and is no longer usable.
  out.remote_path = "/" + out.name;
  out.identity = std::move(revision);
  out.size = size;
  out.modified_ms = 1'700'000'000'000;
  out.created_ms = 1'600'000'000'000;
  return out;
}

// Reuses file_entry and replaces the empty revision, so folder_entry("Docs") has identity
// "folder:Docs", size 0 and is_dir set.
PlaceholderEntry folder_entry(std::string name) {
  PlaceholderEntry out = file_entry(std::move(name), "", 0);
  // Uses out.name for the same reason as in file_entry: the parameter was moved into the call
  // above.
  out.identity = "folder:" + out.name;
  out.is_dir = true;
  return out;
}

class PlaceholdersTest : public testkit::ProviderSimFixture {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test proceeds without a
  // registered sync root.
  void SetUp() override { ASSERT_TRUE(register_sync_root_cf(sim_, config())); }

  // What the client knows of local copies, by remote path.
  KnownContentLookup manifest(std::map<std::string, KnownContent> entries) const {
    // The lambda owns its copy of the map, so the lookup outlives the argument. A remote path that
    // is absent yields nullopt, which the tests use for bytes whose origin is unknown.
    return [entries = std::move(entries)](const PlaceholderEntry& entry) -> std::optional<KnownContent> {
      const auto it = entries.find(entry.remote_path);
      if (it == entries.end()) return std::nullopt;
      return it->second;
    };
  }

  // Opens the item with write-attributes access and backup semantics, which lets a folder be
  // opened as well as a file. It then sets the item NotInSync, the state a user's write leaves
  // behind. Each step is asserted so that a failed setup stops the test.
  void mark_not_in_sync(std::string_view relative) {
    auto file = sim_.create_file(platform::to_utf16(full(relative)), platform::kFileWriteAttributes,
                                 platform::kFileFlagBackupSemantics);
    ASSERT_TRUE(file);
    ASSERT_TRUE(sim_.cf_set_in_sync_state(*file, platform::CfInSyncState::NotInSync, 0));
  }

  // The file `name` is a placeholder, `in_sync` or not, of `revision`, and
  // still holds `on_disk`.
  void expect_adopted(const std::string& name, bool in_sync, const std::string& revision,
                      const std::string& on_disk) const {
    // Labels any failure below with the file name, since the helper runs once per case.
    SCOPED_TRACE(name);
    const auto state = item(name);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->placeholder);
    EXPECT_EQ(state->in_sync, in_sync);
    EXPECT_EQ(revision_of_identity(state->file_identity), revision);
    EXPECT_EQ(read_disk(name), on_disk);
  }

  // Declared before placeholders_ because placeholders_ takes a reference to it at construction;
  // sim_ belongs to the fixture base and is initialised even earlier.
  RecentOwnWrites own_writes_;
  Placeholders placeholders_{sim_, own_writes_};
};

// The colon in "a:b.txt" cannot appear in a file name, so the placeholder is created as "a_b.txt".
// Both entries go through one creation call and count as created, and the folder lists on demand.
TEST_F(PlaceholdersTest, CreatesTheMissingPlaceholdersInOneCallWithSanitisedNames) {
  log::LogCapture capture;
  const std::vector<PlaceholderEntry> entries = {file_entry("a:b.txt", "r1", 1234), folder_entry("Docs")};
  // The known-content lookup is empty: no entry is on disk, so nothing needs adopting.
  const auto created = placeholders_.create_placeholders(full(""), entries, {});
  ASSERT_TRUE(created) << base::format_error_chain(created.error());
  EXPECT_EQ(*created, (CreatePlaceholdersResult{2, 0}));

  // Looked up under its sanitised name, not the entry's.
  const auto file = item("a_b.txt");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->placeholder);
  EXPECT_TRUE(file->in_sync);
  EXPECT_EQ(file->size, 1234u);
  // Created without data: no bytes of the file are on disk until a read fetches them.
  EXPECT_THAT(file->present, IsEmpty());
  EXPECT_EQ(revision_of_identity(file->file_identity), "r1");
  // The entry's Unix-millisecond times end up as the placeholder's file times.
  EXPECT_EQ(file->last_write_time, platform::file_time_from_unix_ms(1'700'000'000'000));
  EXPECT_EQ(file->creation_time, platform::file_time_from_unix_ms(1'600'000'000'000));
  const auto folder = item("Docs");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  EXPECT_TRUE(folder->on_demand_population);
  EXPECT_THAT(capture.messages(kPlaceholdersLog), ElementsAre("created 2 placeholder(s) under " + full("")));
}

// RecordingPlatform wraps the simulation so the test can count calls by name. With every entry
// already on disk, all three go to adoption and no creation call is made.
TEST_F(PlaceholdersTest, EntriesAllOnDiskAreAdoptedWithoutACreationCall) {
  testkit::RecordingPlatform recording(sim_);
  Placeholders placeholders(recording, own_writes_);
  write_plain("a.txt", "hello");
  std::filesystem::create_directories(root() / "Docs");
  write_plain("held.txt", "x");
  // An adoption that fails still counts the entry as existing.
  sim_.fail_next(platform::SimOperation::ConvertToPlaceholder, "held.txt", platform::kHrAccessDenied);
  log::LogCapture capture;
  const std::vector<PlaceholderEntry> entries = {file_entry("a.txt", "r1", 5), folder_entry("Docs"),
                                                 file_entry("held.txt", "r2", 1)};
  const auto created = placeholders.create_placeholders(full(""), entries, {});
  ASSERT_TRUE(created);
  // The result is {0, 3}: the adoption made to fail still counts as existing, and its failure
  // appears only in the log.
  EXPECT_EQ(*created, (CreatePlaceholdersResult{0, 3}));
  EXPECT_EQ(recording.count("cf_create_placeholders"), 0u);
  EXPECT_TRUE(item("a.txt")->placeholder);
  EXPECT_TRUE(item("Docs")->placeholder);
  EXPECT_FALSE(item("held.txt")->placeholder);
  EXPECT_THAT(capture.messages(kPlaceholdersLog),
              Contains("could not adopt 'held.txt': converting " + full("held.txt") +
                       " to a placeholder failed: Access was refused. (0x80070005)"));
}

// Files found on disk become in-sync placeholders only when their bytes are
// known to be the server's revision; anything else is kept as a local edit,
// which a later refresh leaves alone.
TEST_F(PlaceholdersTest, OnlyFilesThatMatchTheirRevisionAreAdoptedInSyncAndEditsSurviveTheRefresh) {
  // Every entry is r2 at the original's size. same.txt matches its known hash and is adopted in
  // sync. edited.txt has the right size but another hash, and longer.txt has another size.
  // older.txt's known content names r1, so its identity keeps r1, the base of its bytes.
  // unknown.txt has no manifest entry and becomes not in sync at r2.
  const std::string original = "the server's bytes";
  const std::string edited = "the server's BYTES";  // same size, other content
  struct Case {
    std::string name;
    std::string on_disk;
    std::optional<KnownContent> known;
    bool in_sync;
    std::string identity;
    PlaceholderRefresh refresh;
  };
  const Case cases[] = {
      {"same.txt", original, KnownContent{"r2", testkit::sha256_hex(original)}, true, "r2",
       PlaceholderRefresh::Updated},
      {"edited.txt", edited, KnownContent{"r2", testkit::sha256_hex(original)}, false, "r2",
       PlaceholderRefresh::Skipped},
      {"longer.txt", original + "!", KnownContent{"r2", testkit::sha256_hex(original)}, false, "r2",
       PlaceholderRefresh::Skipped},
      // Downloaded as r1, edited offline while the server moved to r2: the
      // identity keeps naming r1, the base of the local bytes.
      {"older.txt", edited, KnownContent{"r1", testkit::sha256_hex(original)}, false, "r1",
       PlaceholderRefresh::Skipped},
      {"unknown.txt", original, std::nullopt, false, "r2", PlaceholderRefresh::Unchanged},
  };
  std::map<std::string, KnownContent> known;
  std::vector<PlaceholderEntry> entries;
  for (const Case& c : cases) {
    write_plain(c.name, c.on_disk);
    entries.push_back(file_entry(c.name, "r2", original.size()));
    // Keyed by remote path, which file_entry forms as "/" plus the name.
    if (c.known) known["/" + c.name] = *c.known;
  }
  const auto created = placeholders_.create_placeholders(full(""), entries, manifest(known));
  ASSERT_TRUE(created);
  // All the files were already on disk, so every case counts as existing and none as created.
  EXPECT_EQ(created->existing, std::size(cases));

  for (const Case& c : cases) expect_adopted(c.name, c.in_sync, c.identity, c.on_disk);
  // The server moves every file on to r3 (or, for the file whose origin is
  // unknown, reports the r2 it was adopted with).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // unknown.txt is refreshed with the r2 its identity already names, so it comes back Unchanged
    // even though it is not in sync. Every other file gets r3: it is Updated when in sync and
    // Skipped as a local edit otherwise.
    const std::string revision = c.refresh == PlaceholderRefresh::Unchanged ? "r2" : "r3";
    const auto refreshed = placeholders_.refresh_placeholder(full(c.name), "/" + c.name,
                                                             file_entry(c.name, revision, original.size()));
    ASSERT_TRUE(refreshed) << base::format_error_chain(refreshed.error());
    EXPECT_EQ(*refreshed, c.refresh);
    // Only an Updated placeholder loses its bytes; every other outcome leaves what was written.
    if (c.refresh != PlaceholderRefresh::Updated) {
      EXPECT_EQ(read_disk(c.name), c.on_disk);
    }
  }
  // same.txt, the one file Updated, was emptied so that its next open fetches r3.
  EXPECT_THAT(item("same.txt")->present, IsEmpty());
}

// A file that shows the stamp it had when its bytes were last known to be
// the revision is adopted in sync without being read; one whose size, last
// write or file number differs is read and hashed as any other.
TEST_F(PlaceholdersTest, AFileThatStillShowsItsKnownStampIsNotReadAndAnyOtherIsHashed) {
  // Each file's known content is r2 with the original's hash, plus a stamp read back from
  // get_file_info right after writing. The stamp is then altered per case. Reads are made to fail
  // for stamped.txt and unreadable-written-since.txt. stamped.txt still ends in sync, which shows
  // it was never read. The other file needed a read, so it ends not in sync.
  const std::string original = "the server's bytes";
  const std::string edited = "the server's BYTES";  // same size, other content
  enum class Stamp { Same, OtherWrite, OtherFile, None };
  struct Case {
    std::string name;
    std::string on_disk;
    Stamp stamp;
    bool unreadable;
    bool in_sync;
  };
  const Case cases[] = {
      {"stamped.txt", original, Stamp::Same, true, true},
      {"written-since.txt", original, Stamp::OtherWrite, false, true},
      {"edited-since.txt", edited, Stamp::OtherWrite, false, false},
      {"other-file.txt", edited, Stamp::OtherFile, false, false},
      {"unreadable-written-since.txt", original, Stamp::OtherWrite, true, false},
      {"no-stamp.txt", original, Stamp::None, false, true},
  };
  std::map<std::string, KnownContent> known;
  std::vector<PlaceholderEntry> entries;
  for (const Case& c : cases) {
    write_plain(c.name, c.on_disk);
    const auto found = sim_.get_file_info(platform::to_utf16(full(c.name)));
    ASSERT_TRUE(found);
    FileStamp stamp{.size = found->file_size, .last_write_time = found->last_write_time, .file_id = found->file_id};
    // Moving the last write time back by one tick is enough to differ from what the file reports,
    // so its bytes are hashed.
    if (c.stamp == Stamp::OtherWrite) stamp.last_write_time -= 1;
    if (c.stamp == Stamp::OtherFile) stamp.file_id += 1;
    // Stamp::None gives no stamp at all, so no-stamp.txt is always hashed; its bytes match, and it
    // ends in sync.
    known["/" + c.name] = KnownContent{"r2", testkit::sha256_hex(original),
                                       c.stamp == Stamp::None ? std::nullopt : std::optional(stamp)};
    // Armed before create_placeholders, the call in which the hash would read the file.
    if (c.unreadable) sim_.fail_next(platform::SimOperation::ReadFile, c.name, platform::kHrAccessDenied);
    entries.push_back(file_entry(c.name, "r2", original.size()));
  }
  ASSERT_TRUE(placeholders_.create_placeholders(full(""), entries, manifest(known)));
  for (const Case& c : cases) expect_adopted(c.name, c.in_sync, "r2", c.on_disk);
}

// A read refused for sharing does not fail the conversion. The file still becomes a placeholder
// and the call returns true, but, unhashed, it is not marked in sync, although the manifest's hash
// matches "abc".
TEST_F(PlaceholdersTest, AHashThatCannotBeReadLeavesTheFileOutOfSync) {
  write_plain("a.txt", "abc");
  sim_.fail_next(platform::SimOperation::ReadFile, "a.txt", platform::kHrSharingViolation);
  const auto converted = placeholders_.convert_to_placeholder(
      full(""), file_entry("a.txt", "r1", 3), manifest({{"/a.txt", {"r1", testkit::sha256_hex("abc")}}}));
  ASSERT_TRUE(converted);
  EXPECT_TRUE(*converted);
  EXPECT_FALSE(item("a.txt")->in_sync);
}

TEST_F(PlaceholdersTest, ConversionLeavesPlaceholderFilesAloneAndReEnablesListingOfPlaceholderFolders) {
  ASSERT_TRUE(placeholders_.create_placeholders(full(""), std::vector{file_entry("p.txt", "r1", 4)}, {}));
  // A placeholder file is left alone: the answer is false, not an error, and the identity stays
  // the r1 it was created with.
  EXPECT_EQ(placeholders_.convert_to_placeholder(full(""), file_entry("p.txt", "r9", 4), {}), false);
  EXPECT_EQ(revision_of_identity(item("p.txt")->file_identity), "r1");

  std::filesystem::create_directories(root() / "Docs");
  // Converting a plain folder returns true and leaves it in sync and listed on demand.
  ASSERT_EQ(placeholders_.convert_to_placeholder(full(""), folder_entry("Docs"), {}), true);
  EXPECT_TRUE(item("Docs")->in_sync);
  EXPECT_TRUE(item("Docs")->on_demand_population);
  // A listing turns listing on demand off; converting again turns it back on.
  platform::SimShell shell(sim_, root());
  testkit::ScriptedProvider provider(sim_, root());
  ASSERT_TRUE(provider.connect());
  ASSERT_TRUE(shell.list("Docs"));
  EXPECT_FALSE(item("Docs")->on_demand_population);
  log::LogCapture capture;
  // The second conversion also returns true; this time it turns listing on demand back on and logs
  // that it did.
  ASSERT_EQ(placeholders_.convert_to_placeholder(full(""), folder_entry("Docs"), {}), true);
  EXPECT_TRUE(item("Docs")->on_demand_population);
  EXPECT_THAT(capture.messages(kPlaceholdersLog),
              ElementsAre("re-enabled on-demand population for " + full("Docs") + " (created by an older build)"));

  // Nothing is on disk under that name, so the call fails at the stat of the path rather than
  // creating anything.
  const auto missing = placeholders_.convert_to_placeholder(full(""), file_entry("gone.txt", "r1", 1), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(base::format_error_chain(missing.error()),
            "stat " + full("gone.txt") + " failed: The file does not exist. (0x80070002)");
}

// A placeholder kept from an earlier session whose bytes have since gone to
// the server (or come from it) as the entry's revision is in sync again;
// one that holds other bytes stays a local edit, untouched.
TEST_F(PlaceholdersTest, AKeptPlaceholderHoldingTheEntrysRevisionIsMarkedInSyncAgain) {
  // Every file is first adopted with nothing known, which leaves it not in sync at r1. A resync to
  // entry r2 then succeeds only for sent.txt, whose manifest names r2 and whose bytes hash to it.
  // edited.txt's hash differs, older.txt's manifest names r1, and unknown.txt has no manifest
  // entry. Those three keep r1 and their bytes.
  const std::string sent = "sent as r2";
  struct Case {
    std::string name;
    std::string on_disk;
    std::optional<KnownContent> known;
    bool resynced;
    std::string identity;  // afterwards
  };
  const Case cases[] = {
      {"sent.txt", sent, KnownContent{"r2", testkit::sha256_hex(sent)}, true, "r2"},
      {"edited.txt", "sent as R2", KnownContent{"r2", testkit::sha256_hex(sent)}, false, "r1"},
      {"older.txt", sent, KnownContent{"r1", testkit::sha256_hex(sent)}, false, "r1"},
      {"unknown.txt", sent, std::nullopt, false, "r1"},
  };
  std::map<std::string, KnownContent> known;
  for (const Case& c : cases) {
    write_plain(c.name, c.on_disk);
    // Adopted knowing nothing: a local edit at r1.
    ASSERT_EQ(placeholders_.convert_to_placeholder(full(""), file_entry(c.name, "r1", sent.size()), {}), true);
    ASSERT_FALSE(item(c.name)->in_sync);
    if (c.known) known["/" + c.name] = *c.known;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resynced =
        placeholders_.resync_placeholder(full(c.name), c.name, file_entry(c.name, "r2", sent.size()), manifest(known));
    ASSERT_TRUE(resynced) << base::format_error_chain(resynced.error());
    EXPECT_EQ(*resynced, c.resynced);
    EXPECT_EQ(item(c.name)->in_sync, c.resynced);
    EXPECT_EQ(revision_of_identity(item(c.name)->file_identity), c.identity);
    // A resync only changes metadata, so even the resynced file keeps its bytes.
    EXPECT_EQ(read_disk(c.name), c.on_disk);
  }
  // In sync at r2 already, a cloud-only placeholder and a plain file are
  // left as they are.
  EXPECT_EQ(placeholders_.resync_placeholder(full("sent.txt"), "sent.txt", file_entry("sent.txt", "r2", sent.size()),
                                             manifest(known)),
            false);
  // cloud.txt has no local bytes, so resync returns false and leaves it cloud-only, although the
  // manifest names r2.
  ASSERT_TRUE(placeholders_.create_placeholders(full(""), std::vector{file_entry("cloud.txt", "r1", 5)}, {}));
  EXPECT_EQ(placeholders_.resync_placeholder(full("cloud.txt"), "cloud.txt", file_entry("cloud.txt", "r2", 5),
                                             manifest({{"/cloud.txt", {"r2", testkit::sha256_hex("cloud")}}})),
            false);
  EXPECT_THAT(item("cloud.txt")->present, IsEmpty());
  // A plain file is not converted by resync, even with a matching hash.
  write_plain("plain.txt", sent);
  EXPECT_EQ(placeholders_.resync_placeholder(full("plain.txt"), "plain.txt", file_entry("plain.txt", "r2", sent.size()),
                                             manifest({{"/plain.txt", {"r2", testkit::sha256_hex(sent)}}})),
            false);
  EXPECT_FALSE(item("plain.txt")->placeholder);
}

// Covers a plain file against a folder entry and a plain folder against a file entry, then the
// same two mismatches for placeholders marked not in sync. Both conversion paths must fail with
// the same message, log it, and keep the placeholder flag, the in-sync state and the identity.
TEST_F(PlaceholdersTest, AFileWhereTheServerHasAFolderOrTheReverseIsLeftAsItIs) {
  struct Case {
    std::string name;
    bool folder_on_disk;
    bool placeholder_on_disk;
    PlaceholderEntry entry;
    std::string says;
  };
  const Case cases[] = {
      {"edited.txt", false, false, folder_entry("edited.txt"), "a file on disk but a folder on the server"},
      {"Mine", true, false, file_entry("Mine", "r1", 0), "a folder on disk but a file on the server"},
      {"ph.txt", false, true, folder_entry("ph.txt"), "a file on disk but a folder on the server"},
      {"PhDir", true, true, file_entry("PhDir", "r1", 0), "a folder on disk but a file on the server"},
  };
  for (const Case& c : cases) {
    if (c.placeholder_on_disk) {
      // Each placeholder case is created from an entry of its own kind, then marked not in sync so
      // that any state change would show.
      PlaceholderEntry own = c.folder_on_disk ? folder_entry(c.name) : file_entry(c.name, "r0", 0);
      ASSERT_TRUE(placeholders_.create_placeholders(full(""), std::vector{own}, {}));
      mark_not_in_sync(c.name);
    } else if (c.folder_on_disk) {
      std::filesystem::create_directories(root() / c.name);
      // A file that exists only inside the folder, checked after the conversions to prove the
      // folder kept it.
      write_plain(c.name + "/local.txt", "only here");
    } else {
      write_plain(c.name, "a local edit");
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = item(c.name);
    ASSERT_TRUE(before);
    // Both paths run on the same item, so the second also shows that the first left it untouched.
    for (const bool created : {false, true}) {
      log::LogCapture capture;
      const auto converted = created ? placeholders_.convert_created_item(full(""), c.entry)
                                     : placeholders_.convert_to_placeholder(full(""), c.entry, {});
      ASSERT_FALSE(converted);
      const std::string says = full(c.name) + " is " + c.says + "; left as it is";
      EXPECT_EQ(converted.error().message(), says);
      EXPECT_THAT(capture.messages(kPlaceholdersLog), ElementsAre(says));
      const auto after = item(c.name);
      ASSERT_TRUE(after);
      EXPECT_EQ(after->placeholder, before->placeholder);
      EXPECT_EQ(after->in_sync, before->in_sync);
      EXPECT_EQ(after->file_identity, before->file_identity);
    }
  }
  EXPECT_EQ(read_disk("edited.txt"), "a local edit");
  EXPECT_EQ(read_disk("Mine/local.txt"), "only here");
  // Met during a folder's creation, the item stays too and the rest goes on.
  log::LogCapture capture;
  // Met inside create_placeholders, the mismatch is logged and counted as existing while n.txt is
  // still created, giving {1, 1}.
  const auto created =
      placeholders_.create_placeholders(full(""), std::vector{folder_entry("edited.txt"), file_entry("n.txt", "r1", 1)}, {});
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, (CreatePlaceholdersResult{1, 1}));
  EXPECT_FALSE(item("edited.txt")->placeholder);
  EXPECT_TRUE(item("n.txt")->placeholder);
}

// Names that would leave the folder are refused by convert_to_placeholder, so outside.txt, beside
// Docs, stays a plain file. Creation instead sanitises the name and keeps the placeholder inside
// the folder.
TEST_F(PlaceholdersTest, NamesThatLeaveTheFolderNeverReachTheFileSystem) {
  write_plain("outside.txt", "keep");
  std::filesystem::create_directories(root() / "Docs");
  // Both separator forms are tried, as well as a bare "..".
  for (const std::string name : {"..\\outside.txt", "../outside.txt", ".."}) {
    SCOPED_TRACE(name);
    const auto converted = placeholders_.convert_to_placeholder(full("Docs"), file_entry(name, "r1", 4), {});
    ASSERT_FALSE(converted);
    EXPECT_THAT(converted.error().message(), HasSubstr("is not a name of an item in"));
  }
  EXPECT_FALSE(item("outside.txt")->placeholder);
  // Created, such an entry gets its sanitised name inside the folder.
  ASSERT_TRUE(placeholders_.create_placeholders(full("Docs"), std::vector{file_entry("..\\x", "r1", 1)}, {}));
  // The backslash in "..\\x" became "_", giving ".._x" under Docs.
  EXPECT_TRUE(item("Docs/.._x")->placeholder);
}

// "a:b.txt" sanitises to "a_b.txt", which is already taken, so the creation call fails on a taken
// name. That is not an error: the existing file keeps its bytes, and the log records the taken
// name before the total.
TEST_F(PlaceholdersTest, ACreationCallFailingOnTakenNamesStillSucceeds) {
  // The entry's own name is free on disk, but its sanitised one is taken.
  write_plain("a_b.txt", "local");
  log::LogCapture capture;
  const auto created = placeholders_.create_placeholders(
      full(""), std::vector{file_entry("a:b.txt", "r1", 3), file_entry("c.txt", "r2", 3)}, {});
  ASSERT_TRUE(created);
  // created counts the entries the service went through, so a_b.txt is counted even though nothing
  // was made for it.
  EXPECT_EQ(*created, (CreatePlaceholdersResult{2, 0}));
  EXPECT_TRUE(item("c.txt")->placeholder);
  EXPECT_FALSE(item("a_b.txt")->placeholder);
  EXPECT_EQ(read_disk("a_b.txt"), "local");
  EXPECT_THAT(capture.messages(kPlaceholdersLog),
              ElementsAre("placeholder for 'a:b.txt' already exists", "some placeholders under " + full("") +
                                                                           " already existed",
                          "created 2 placeholder(s) under " + full("")));

  // Any other failure of the creation call, here a refused access, comes back as an error naming
  // the folder.
  sim_.fail_next(platform::SimOperation::CreatePlaceholders, "", platform::kHrAccessDenied);
  const auto failed = placeholders_.create_placeholders(full(""), std::vector{file_entry("d.txt", "r3", 1)}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::format_error_chain(failed.error()),
            "CfCreatePlaceholders failed under " + full("") + ": Access was refused. (0x80070005)");
}

// The folder was converted and a new file written under it, then the folder was marked not in sync
// as a file manager's write leaves it. convert_new_file makes the file an in-sync placeholder at
// r5 and marks the folder in sync.
TEST_F(PlaceholdersTest, ANewFileBecomesAnInSyncPlaceholderAndItsFolderIsMarkedInSync) {
  std::filesystem::create_directories(root() / "Docs");
  ASSERT_TRUE(placeholders_.convert_to_placeholder(full(""), folder_entry("Docs"), {}));
  write_plain("Docs/new.txt", "fresh");
  mark_not_in_sync("Docs");  // as the file manager's write left it

  ASSERT_TRUE(placeholders_.convert_new_file(full("Docs/new.txt"), "/Docs/new.txt", "r5", 5));
  const auto file = item("Docs/new.txt");
  EXPECT_TRUE(file->placeholder);
  EXPECT_TRUE(file->in_sync);
  EXPECT_EQ(revision_of_identity(file->file_identity), "r5");
  EXPECT_TRUE(item("Docs")->in_sync);
  // Both the file and its folder were remembered as the provider's own writes, so their close
  // notifications do not pass for a user's edit.
  EXPECT_TRUE(own_writes_.take_own_write("Docs/new.txt"));
  EXPECT_TRUE(own_writes_.take_own_write("Docs"));

  // With no file at the path, the conversion returns an error.
  EXPECT_FALSE(placeholders_.convert_new_file(full("Docs/none.txt"), "/Docs/none.txt", "r6", 0));
}

TEST_F(PlaceholdersTest, RevisionsAndInSyncStatesAreStoredOnThePlaceholder) {
  write_plain("a.txt", "abc");
  // Converted with nothing known, a.txt is a placeholder that is not in sync at r1.
  ASSERT_TRUE(placeholders_.convert_to_placeholder(full(""), file_entry("a.txt", "r1", 3), {}));
  EXPECT_EQ(placeholders_.placeholder_in_sync(full("a.txt"), "/a.txt"), false);
  // The in-sync query opened the file, so its relative path was remembered as an own write.
  EXPECT_TRUE(own_writes_.take_own_write("/a.txt"));

  log::LogCapture capture;
  // Storing r2 also marks the placeholder in sync, which the query below reads back.
  ASSERT_TRUE(placeholders_.set_placeholder_revision(full("a.txt"), "r2"));
  EXPECT_EQ(placeholders_.placeholder_in_sync(full("a.txt"), "/a.txt"), true);
  EXPECT_EQ(revision_of_identity(item("a.txt")->file_identity), "r2");
  mark_not_in_sync("a.txt");
  ASSERT_TRUE(placeholders_.set_in_sync(full("a.txt")));
  EXPECT_TRUE(item("a.txt")->in_sync);
  EXPECT_THAT(capture.messages(kPlaceholdersLog),
              ElementsAre(full("a.txt") + " now at revision r2", "marked " + full("a.txt") + " in sync"));

  // Neither a missing path nor a plain file is a readable placeholder; a
  // path that cannot be opened is not remembered.
  EXPECT_EQ(placeholders_.placeholder_in_sync(full("none.txt"), "/none.txt"), std::nullopt);
  EXPECT_FALSE(own_writes_.take_own_write("/none.txt"));
  write_plain("plain.txt", "p");
  EXPECT_EQ(placeholders_.placeholder_in_sync(full("plain.txt"), "/plain.txt"), std::nullopt);

  // A plain file cannot take an identity; the service's not-a-placeholder error is passed on.
  const auto failed = placeholders_.set_placeholder_revision(full("plain.txt"), "r1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::format_error_chain(failed.error()),
            "updating the identity of " + full("plain.txt") + " failed: The item is not a placeholder. (0x80070178)");
  const auto unopened = placeholders_.set_in_sync(full("none.txt"));
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().message(), "opening " + full("none.txt") + " to set in-sync failed");
}

// Pinning the folder recursively pins its child as well. Unpinning only the child sets it back to
// Unspecified and leaves the folder pinned.
TEST_F(PlaceholdersTest, PinStatesAreSetRecursivelyAndRemembered) {
  ASSERT_TRUE(placeholders_.create_placeholders(full(""), std::vector{folder_entry("Docs")}, {}));
  ASSERT_TRUE(placeholders_.create_placeholders(full("Docs"), std::vector{file_entry("a.txt", "r1", 3)}, {}));
  log::LogCapture capture;
  ASSERT_TRUE(placeholders_.set_pin_state(full("Docs"), "Docs", true, true));
  EXPECT_EQ(item("Docs")->pin_state, platform::CfPinState::Pinned);
  EXPECT_EQ(item("Docs/a.txt")->pin_state, platform::CfPinState::Pinned);
  EXPECT_TRUE(own_writes_.take_own_write("/Docs"));
  ASSERT_TRUE(placeholders_.set_pin_state(full("Docs/a.txt"), "Docs/a.txt", false, false));
  EXPECT_EQ(item("Docs/a.txt")->pin_state, platform::CfPinState::Unspecified);
  EXPECT_EQ(item("Docs")->pin_state, platform::CfPinState::Pinned);
  EXPECT_THAT(capture.messages(kPlaceholdersLog), ElementsAre("pinned " + full("Docs"), "unpinned " + full("Docs/a.txt")));

  // A plain file cannot take a pin state. The call fails, yet its path had already been remembered
  // as an own write.
  write_plain("plain.txt", "p");
  const auto failed = placeholders_.set_pin_state(full("plain.txt"), "plain.txt", true, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "setting the pin state of " + full("plain.txt") + " failed");
  EXPECT_TRUE(own_writes_.take_own_write("plain.txt"));
}

// The provider serves 100,000 bytes as r1. Before hydration the placeholder is a reparse point set
// to recall on data access. Afterwards the whole content is on disk, its size is returned and the
// recall attribute is gone.
TEST_F(PlaceholdersTest, HydrationFetchesTheWholeFileThroughTheProvider) {
  const std::string content(100'000, 'x');
  testkit::ScriptedProvider provider(sim_, root());
  provider.put_file("big.bin", content, "r1");
  ASSERT_TRUE(provider.connect());
  ASSERT_TRUE(placeholders_.create_placeholders(full(""), std::vector{file_entry("big.bin", "r1", content.size())}, {}));
  EXPECT_TRUE(placeholders_.is_recall_on_data_access(full("big.bin")));
  EXPECT_TRUE(placeholders_.is_reparse_point(full("big.bin")));

  const auto hydrated = placeholders_.hydrate_placeholder(full("big.bin"), "big.bin");
  ASSERT_TRUE(hydrated) << base::format_error_chain(hydrated.error());
  EXPECT_EQ(*hydrated, content.size());
  EXPECT_EQ(read_disk("big.bin"), content);
  EXPECT_FALSE(placeholders_.is_recall_on_data_access(full("big.bin")));
  EXPECT_TRUE(own_writes_.take_own_write("big.bin"));

  // With the provider disconnected, nothing serves the fetches, so hydrating another placeholder
  // fails.
  provider.disconnect();
  ASSERT_TRUE(placeholders_.create_placeholders(full(""), std::vector{file_entry("other.bin", "r1", 10)}, {}));
  const auto failed = placeholders_.hydrate_placeholder(full("other.bin"), "other.bin");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "hydrating " + full("other.bin") + " failed");

  write_plain("plain.txt", "p");
  EXPECT_FALSE(placeholders_.is_reparse_point(full("plain.txt")));
  // A plain file and a missing path both answer false; attributes that cannot be read count as no.
  EXPECT_FALSE(placeholders_.is_reparse_point(full("none.txt")));
  EXPECT_FALSE(placeholders_.is_recall_on_data_access(full("none.txt")));
}

// The first listing through the shell fills Docs and turns listing on demand off.
// reenable_population turns it back on, so the second listing goes through the provider again.
TEST_F(PlaceholdersTest, ReEnablingPopulationMakesTheFolderListedAgain) {
  testkit::ScriptedProvider provider(sim_, root());
  provider.put_folder("Docs");
  provider.put_file("Docs/a.txt", "a", "r1");
  ASSERT_TRUE(provider.connect());
  platform::SimShell shell(sim_, root());
  ASSERT_TRUE(shell.list("Docs"));
  EXPECT_FALSE(item("Docs")->on_demand_population);
  log::LogCapture capture;
  ASSERT_TRUE(placeholders_.reenable_population(full("Docs")));
  EXPECT_TRUE(item("Docs")->on_demand_population);
  ASSERT_TRUE(shell.list("Docs"));
  // The second listing shows up among the FetchPlaceholders callbacks the provider received.
  EXPECT_EQ(provider.received(platform::CfCallbackType::FetchPlaceholders).size(), 3u);
  EXPECT_THAT(capture.messages(kPlaceholdersLog), ElementsAre("asked Windows to re-enumerate " + full("Docs")));
}

}  // namespace
}  // namespace quenzil::cfapi
