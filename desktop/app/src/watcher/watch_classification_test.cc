/*
 * Checks classify_watch_event and path_key against a real temporary folder read through the POSIX
 * file system, so the folder, FIFO and symlink checks see actual file types. The Classifier
 * fixture keeps one pending old name and one set of locked paths for the whole test, so a name
 * left waiting by one classify() call is flushed by the next. describe() turns each record into
 * text such as "Renamed a -> b" so that expectations compare as strings.
 */
#include "app/src/watcher/watch_classification.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Anything neither Changed nor Removed is taken as Renamed.
std::string describe(const LocalChange& change) {
  if (const auto* c = std::get_if<LocalChange::Changed>(&change.change)) return "Changed " + c->key;
  if (const auto* r = std::get_if<LocalChange::Removed>(&change.change)) return "Removed " + r->key;
  const auto& m = std::get<LocalChange::Renamed>(change.change);
  return "Renamed " + m.from + " -> " + m.to;
}

class Classifier : public ::testing::Test {
 protected:
  // Only a, b, folder and file.txt exist. Every other name the tests use is absent on disk, which
  // may_hold_content() treats as reportable.
  Classifier() : root_(dir_.file("Sync")) {
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "file.txt") << "x";
  }

  fs::path at(const std::string& rel) const { return root_ / rel; }

  // The records of `events` in turn, with one pending old name across them.
  std::vector<std::string> classify(const std::vector<WatchEvent>& events) {
    std::vector<std::string> out;
    for (const WatchEvent& event : events) {
      for (const LocalChange& change : classify_watch_event(base::posix_file_system(), pending_, event, root_, locked_)) {
        out.push_back(describe(change));
      }
    }
    return out;
  }

  testkit::TempDir dir_;
  fs::path root_;
  WriteLockedPaths locked_;
  PendingRenameFrom pending_;
};

TEST_F(Classifier, RenamesAcrossIgnoredAndLockedNames) {
  struct Case {
    std::string from;
    std::string to;
    bool lock_to;
    std::vector<std::string> want;
    bool lock_from = false;
  };
  // In classify_rename_to, an old name that is never reported or is locked makes the new name a
  // creation. A blocked new name leaves only a Removed of the old one, and both blocked gives
  // nothing. The results here imply that the ~$ and .qztmp old names and the ~ new name are never
  // reported.
  const std::vector<Case> cases = {
      {"a/x.txt", "b/x.txt", false, {"Renamed a/x.txt -> b/x.txt"}},
      {"a", "folder", false, {"Renamed a -> folder"}},  // never tested for folders
      {"~$Report.tmp", "Report.docx", false, {"Changed Report.docx"}},
      {"Report.docx", "Report.docx~", false, {"Removed Report.docx"}},
      {"Report.docx", "Final.docx", true, {"Removed Report.docx"}},
      {".Report.docx.qztmp", "Report.docx", true, {}},
      {"~$Report.tmp", "folder", false, {"Changed folder"}},  // a folder under a new name: a new folder
      // The client moves a file of its own aside: the new name is a new file.
      {"Report.docx", "Report (conflicted).docx", false, {"Changed Report (conflicted).docx"}, true},
      {"Report.docx", "Report (conflicted).docx", true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    // Locks are set for one case and lifted at its end, so each case starts with none.
    if (c.lock_to) locked_.lock(at(c.to));
    if (c.lock_from) locked_.lock(at(c.from));
    // The two halves go through the pending slot and the name and lock tests. The one-event form
    // below takes only the keys, so every case gives a Renamed there.
    EXPECT_EQ(classify({WatchEvent::renamed_from(at(c.from)), WatchEvent::renamed_to(at(c.to))}), c.want);
    EXPECT_FALSE(pending_.has_value());
    // A rename that arrives as one event is taken as it is: no name or lock test.
    EXPECT_THAT(classify({WatchEvent::renamed(at(c.from), at(c.to))}), ElementsAre("Renamed " + c.from + " -> " + c.to));
    if (c.lock_to) locked_.unlock(at(c.to));
    if (c.lock_from) locked_.unlock(at(c.from));
  }
}

TEST_F(Classifier, AnOldNameWithoutItsNewNameBecomesARemoval) {
  // The creation first flushes the waiting old name as a Removed, and is then reported itself.
  EXPECT_THAT(classify({WatchEvent::renamed_from(at("gone.txt")), WatchEvent::created(at("file.txt"))}),
              ElementsAre("Removed gone.txt", "Changed file.txt"));
  // A second old name flushes the first one and takes its place in the slot.
  EXPECT_THAT(classify({WatchEvent::renamed_from(at("one.txt")), WatchEvent::renamed_from(at("two.txt"))}),
              ElementsAre("Removed one.txt"));
  EXPECT_EQ(pending_, at("two.txt"));
  // A name-change event of any other mode only ends the wait.
  WatchEvent other = WatchEvent::renamed_to(at("file.txt"));
  // With one path and mode kOther, the event skips the rename switch and flushes the slot. It then
  // stops because it does not carry two paths.
  other.rename = RenameMode::kOther;
  EXPECT_THAT(classify({other}), ElementsAre("Removed two.txt"));
  // An ignored old name, or one outside the root, is dropped quietly.
  EXPECT_THAT(classify({WatchEvent::renamed_from(at("x.swp")), WatchEvent::removed(dir_.file("elsewhere"))}), IsEmpty());
  // An old name outside the root has no key, so its flush yields nothing.
  EXPECT_THAT(classify({WatchEvent::renamed_from(dir_.file("elsewhere")), WatchEvent::created(at("file.txt"))}),
              ElementsAre("Changed file.txt"));
}

TEST_F(Classifier, ANewNameWithoutAnOldOneIsANewFileOrFolderUnlessItHoldsNoContent) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  // With no pending name, the new name counts as a creation. It is reported when it is a file, is
  // absent, or is a plain folder.
  EXPECT_THAT(classify({WatchEvent::renamed_to(at("file.txt"))}), ElementsAre("Changed file.txt"));
  EXPECT_THAT(classify({WatchEvent::renamed_to(at("not-there-any-more.txt"))}),
              ElementsAre("Changed not-there-any-more.txt"));
  EXPECT_THAT(classify({WatchEvent::renamed_to(at("folder"))}), ElementsAre("Changed folder"));
  // A FIFO is neither a regular file nor a folder, so it gives nothing.
  EXPECT_THAT(classify({WatchEvent::renamed_to(at("pipe"))}), IsEmpty());
  EXPECT_THAT(classify({WatchEvent::renamed_to(at(".hidden"))}), IsEmpty());
  EXPECT_THAT(classify({WatchEvent::renamed_to(dir_.file("outside.txt"))}), IsEmpty());
  locked_.lock(at("file.txt"));
  EXPECT_THAT(classify({WatchEvent::renamed_to(at("file.txt"))}), IsEmpty());
}

TEST_F(Classifier, CreationsWritesAndRemovals) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  fs::create_symlink(root_ / "folder", at("link-to-folder"));
  fs::create_symlink(root_ / "file.txt", at("link-to-file"));
  EXPECT_THAT(classify({WatchEvent::created(at("file.txt"))}), ElementsAre("Changed file.txt"));
  EXPECT_THAT(classify({WatchEvent::created(at("gone-already.txt"))}), ElementsAre("Changed gone-already.txt"));
  EXPECT_THAT(classify({WatchEvent::data_changed(at("file.txt")), WatchEvent::metadata_changed(at("file.txt"))}),
              ElementsAre("Changed file.txt", "Changed file.txt"));
  EXPECT_THAT(classify({WatchEvent::created(at("folder"))}), ElementsAre("Changed folder"));
  // Writes to a folder are dropped; only its creation counts.
  EXPECT_THAT(classify({WatchEvent::data_changed(at("folder")), WatchEvent::metadata_changed(at("folder"))}),
              IsEmpty());
  EXPECT_THAT(classify({WatchEvent::created(at("pipe")), WatchEvent::data_changed(at("pipe"))}), IsEmpty());
  // link_info sees a link, not a folder, and following it finds no regular file, so it gives
  // nothing. The link to a file passes the followed check.
  EXPECT_THAT(classify({WatchEvent::created(at("link-to-folder"))}), IsEmpty());
  EXPECT_THAT(classify({WatchEvent::created(at("link-to-file"))}), ElementsAre("Changed link-to-file"));
  // A removal is reported without looking at the type, as the path is gone.
  EXPECT_THAT(classify({WatchEvent::removed(at("folder"))}), ElementsAre("Removed folder"));
  EXPECT_THAT(classify({WatchEvent::removed(at("Thumbs.DB")), WatchEvent::removed(dir_.file("outside"))}), IsEmpty());
  EXPECT_THAT(classify({WatchEvent{WatchKind::kOther, {}, {}, {at("file.txt")}}}), IsEmpty());
  // Three paths in one rename: nothing.
  EXPECT_THAT(classify({WatchEvent{WatchKind::kModify, ModifyKind::kName, RenameMode::kBoth,
                                   {at("a"), at("b"), at("folder")}}}),
              IsEmpty());
}

TEST_F(Classifier, PathsTheClientIsWritingAreSkippedWithADebugLine) {
  log::LogCapture capture;
  locked_.lock(at("file.txt"));
  // Both the write and the removal go through is_locked, which logs once for each.
  EXPECT_THAT(classify({WatchEvent::data_changed(at("file.txt")), WatchEvent::removed(at("file.txt"))}), IsEmpty());
  EXPECT_THAT(capture.messages(kWatcherLogTarget),
              ElementsAre("skipping write-locked path: " + at("file.txt").string(),
                          "skipping write-locked path: " + at("file.txt").string()));
  locked_.unlock(at("file.txt"));
  EXPECT_THAT(classify({WatchEvent::removed(at("file.txt"))}), ElementsAre("Removed file.txt"));
}

TEST(PathKey, StripsTheRootByWholeComponents) {
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  // SyncOther shares the root's text prefix but not its last component, so it has no key. The
  // invalid byte comes back as the UTF-8 replacement character.
  const Case cases[] = {
      {"/home/ann/Sync", ""},
      {"/home/ann/Sync/a/b.txt", "a/b.txt"},
      {"/home/ann/Sync/sub\\dir\\a.txt", "sub/dir/a.txt"},
      {"/home/ann/SyncOther/a.txt", std::nullopt},
      {"/home/ann/Sync/bad\xff.txt", "bad\xef\xbf\xbd.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_key(c.path, "/home/ann/Sync"), c.want);
  }
}

}  // namespace
}  // namespace quenzil::app
