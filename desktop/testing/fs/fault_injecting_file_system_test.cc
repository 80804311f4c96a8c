/*
 * Tests the fault-injecting file system over the real POSIX file system in a fresh temporary
 * folder. It covers one-shot failures of one kind, a death point after which every call fails, the
 * hooks around renames, opens and link looks, and what simulate_crash leaves for each way a file
 * can be written, renamed, swapped or removed. The fixture writes through faulty_ but reads back
 * through real(), so checks see what the disk holds and neither count calls nor trip faults. All
 * crash cases share one faulty_, and the folder is cleared between them.
 */
#include "testing/fs/fault_injecting_file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenzil::testkit {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class FaultInjectingFileSystemTest : public ::testing::Test {
 public:  // reached from the lambdas of the case table
  base::FileSystem& real() { return base::posix_file_system(); }

  // Writes `name` through `faulty_`: `synced` and a sync, then `unsynced`.
  void write(const std::string& name, const std::string& synced, const std::string& unsynced) {
    auto file = faulty_.create_file(dir_.file(name), 0600);
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->append(synced));
    // This sync is what makes the `synced` bytes survive simulate_crash; bytes appended after it
    // count as unsynced.
    ASSERT_TRUE((*file)->sync());
    // An empty `unsynced` makes no append call, so the file ends at its last sync.
    if (!unsynced.empty()) {
      ASSERT_TRUE((*file)->append(unsynced));
    }
    // Closing does not sync, so the unsynced bytes stay unsynced.
    ASSERT_TRUE((*file)->close());
  }

  void sync_folder() { ASSERT_TRUE(faulty_.sync_folder(dir_.path())); }

  std::string content(const std::string& name) {
    return base::read_whole_file(real(), dir_.file(name)).value_or("<none>");
  }

  std::vector<std::string> names() { return real().list(dir_.path()).value(); }

  // dir_ is declared before faulty_, so faulty_ is destroyed first, while the temporary folder
  // still exists.
  TempDir dir_;
  FaultInjectingFileSystem faulty_{base::posix_file_system()};
};

TEST_F(FaultInjectingFileSystemTest, FailsTheNthCallOfAKindWithTheErrnoAndNothingElse) {
  const fs::path path = dir_.file("a");
  // The countdown moves only on kInfo calls. Info #1 passes, the list between does not move it,
  // info #2 fails with EACCES, and info #3 passes because the rule fires once.
  faulty_.fail_call(FsCall::kInfo, 2, EACCES);
  EXPECT_TRUE(faulty_.info(path));
  EXPECT_TRUE(faulty_.list(dir_.path()));
  auto failed = faulty_.info(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(base::format_error_chain(failed.error()),
            "failed to look up " + path.string() + ": Permission denied");
  EXPECT_TRUE(faulty_.info(path));
  // The failed call is counted: three info calls, one of them failed.
  EXPECT_EQ(faulty_.calls(FsCall::kInfo), 3);
  EXPECT_EQ(faulty_.calls(FsCall::kList), 1);

  // A failed call does nothing.
  faulty_.fail_call(FsCall::kCreateFolder, 1, ENOSPC);
  // The failure is injected before the real call, so no "sub" appears on disk.
  EXPECT_FALSE(faulty_.create_folder(dir_.file("sub"), 0700));
  EXPECT_TRUE(names().empty());
}

TEST_F(FaultInjectingFileSystemTest, AfterTheDeathPointEveryCallFails) {
  // Call 1 passes and call 2 dies; info and sync_folder then fail too, and all four count toward
  // total_calls.
  faulty_.fail_from_call(2, EIO);
  EXPECT_TRUE(faulty_.create_folder(dir_.file("first"), 0700));
  EXPECT_FALSE(faulty_.create_folder(dir_.file("second"), 0700));
  EXPECT_FALSE(faulty_.info(dir_.file("first")));
  EXPECT_FALSE(faulty_.sync_folder(dir_.path()));
  EXPECT_EQ(faulty_.total_calls(), 4);
  // No crash is simulated here, so the unsynced "first" is still on disk.
  EXPECT_THAT(names(), ElementsAre("first"));
}

TEST_F(FaultInjectingFileSystemTest, DyingAtTheNthCallOfAKindFailsEveryCallAfterIt) {
  faulty_.fail_from_call(FsCall::kCreateFolder, 2, EIO);
  EXPECT_TRUE(faulty_.create_folder(dir_.file("first"), 0700));
  // An info call does not move a countdown kept for kCreateFolder, so it passes; after the second
  // create_folder dies, it fails like every other call.
  EXPECT_TRUE(faulty_.info(dir_.file("first")));
  EXPECT_FALSE(faulty_.create_folder(dir_.file("second"), 0700));
  EXPECT_FALSE(faulty_.info(dir_.file("first")));
  EXPECT_THAT(names(), ElementsAre("first"));
}

// What runs after a rename sees it done, and only a rename that was done.
TEST_F(FaultInjectingFileSystemTest, AfterARenameThatWasDoneTheHookSeesItsSourceAndTarget) {
  write("a", "alpha", "");
  std::vector<std::string> seen;
  // The hook reads the target on the real file system, so "alpha" shows the rename was already
  // done when it ran.
  faulty_.after_rename([&](const fs::path& from, const fs::path& to) {
    seen.push_back(from.filename().string() + " -> " + to.filename().string() + ": " + content(to.filename()));
  });
  ASSERT_TRUE(faulty_.rename(dir_.file("a"), dir_.file("b")));
  // Neither the injected failure nor the real one (a missing source) runs the hook.
  faulty_.fail_call(FsCall::kRename, 1, EIO);
  EXPECT_FALSE(faulty_.rename(dir_.file("b"), dir_.file("c")));
  EXPECT_FALSE(faulty_.rename(dir_.file("missing"), dir_.file("c")));
  // An empty function clears the hook, so the rename to "d" is not seen.
  faulty_.after_rename({});
  ASSERT_TRUE(faulty_.rename(dir_.file("b"), dir_.file("d")));
  EXPECT_THAT(seen, ElementsAre("a -> b: alpha"));
}

// What runs before an open is done first: the open finds what it left.
TEST_F(FaultInjectingFileSystemTest, BeforeAnOpenTheHookRunsAndTheOpenFindsWhatItLeft) {
  write("a", "alpha", "");
  write("b", "beta", "");
  std::vector<std::string> seen;
  faulty_.before_open([&](const fs::path& path) {
    seen.push_back(path.filename().string());
    // This replaces "a" on disk before the open, so the open reads "beta".
    if (path.filename() == "a") fs::rename(dir_.file("b"), dir_.file("a"));
  });
  auto opened = faulty_.open_for_reading(dir_.file("a"), base::Links::kRefuse);
  ASSERT_TRUE(opened);
  // The buffer is larger than "beta"; read reports how many bytes it gave.
  std::string bytes(16, '\0');
  auto got = (*opened)->read(bytes);
  ASSERT_TRUE(got);
  EXPECT_EQ(bytes.substr(0, *got), "beta");
  faulty_.before_open({});
  EXPECT_TRUE(faulty_.open_for_reading(dir_.file("a"), base::Links::kRefuse));
  EXPECT_THAT(seen, ElementsAre("a"));
}

// What runs before a rename (or a swap) acts before it, with its source and
// target; a rename that must not replace refuses what the hook made at its
// target.
TEST_F(FaultInjectingFileSystemTest, BeforeARenameTheHookActsFirst) {
  write("a", "alpha", "");
  write("b", "beta", "");
  std::vector<std::string> seen;
  faulty_.before_rename([&](const fs::path& from, const fs::path& to) {
    seen.push_back(from.filename().string() + " -> " + to.filename().string() + ": " + content(to.filename()));
    if (to.filename() == "taken") std::ofstream(to) << "made just before";
  });
  ASSERT_TRUE(faulty_.rename_no_replace(dir_.file("a"), dir_.file("c")));
  ASSERT_TRUE(faulty_.exchange(dir_.file("b"), dir_.file("c")));
  ASSERT_TRUE(faulty_.exchange(dir_.file("b"), dir_.file("c")));
  // This one-shot rule is used up by the rename to "d", which fails without running the hook.
  faulty_.fail_call(FsCall::kRename, 1, EIO);
  EXPECT_FALSE(faulty_.rename(dir_.file("c"), dir_.file("d")));
  // The hook creates "taken" after it looks, so the real rename finds its target and refuses with
  // EEXIST.
  auto refused = faulty_.rename_no_replace(dir_.file("b"), dir_.file("taken"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().system_code(), EEXIST);
  faulty_.before_rename({});
  ASSERT_TRUE(faulty_.rename(dir_.file("c"), dir_.file("e")));
  EXPECT_THAT(seen, ElementsAre("a -> c: <none>", "b -> c: alpha", "b -> c: beta", "b -> taken: <none>"));
  // The refused rename left "b" where it was.
  EXPECT_EQ(content("b"), "beta");
  EXPECT_EQ(content("taken"), "made just before");
}

// What runs before a look at a path is done first: the look finds what it left.
TEST_F(FaultInjectingFileSystemTest, BeforeALookTheHookRunsAndTheLookFindsWhatItLeft) {
  write("a", "alpha", "");
  std::vector<std::string> seen;
  faulty_.before_link_info([&](const fs::path& path) {
    seen.push_back(path.filename().string());
    if (path.filename() == "a") fs::remove(dir_.file("a"));
  });
  auto looked = faulty_.link_info(dir_.file("a"));
  ASSERT_TRUE(looked);
  // The look succeeds but finds nothing, because the hook removed "a" first.
  EXPECT_FALSE(*looked);
  faulty_.before_link_info({});
  write("a", "alpha", "");
  looked = faulty_.link_info(dir_.file("a"));
  ASSERT_TRUE(looked);
  EXPECT_TRUE(*looked);
  EXPECT_THAT(seen, ElementsAre("a"));
}

// What a crash keeps of each way a file can be left.
TEST_F(FaultInjectingFileSystemTest, ACrashKeepsOnlyWhatWasSynced) {
  using Steps = std::function<void(FaultInjectingFileSystemTest&)>;
  struct Case {
    std::string name;
    Steps durable;  // done and synced before
    Steps then;     // then the crash
    std::vector<std::string> names;
    std::string content_of_f;  // "<none>" when there is no "f"
  };
  const Steps nothing = [](auto&) {};
  // Both files and their folder are synced, so a crash keeps f="old" and g="new" unless `then`
  // changes that durably.
  const Steps old_f_and_new_g = [](auto& t) {
    t.write("f", "old", "");
    t.write("g", "new", "");
    t.sync_folder();
  };
  const Case cases[] = {
      {"bytes never synced, name synced",
       nothing,
       [](auto& t) {
         // The name is made durable but no byte is synced, so f survives empty.
         t.write("f", "", "lost");
         t.sync_folder();
       },
       {"f"},
       ""},
      {"bytes synced, name never synced",
       nothing,
       [](auto& t) { t.write("f", "lost", ""); },
       {},
       "<none>"},
      {"bytes synced and then more, name synced",
       nothing,
       [](auto& t) {
         // Only the synced "kept" survives; " and lost" is dropped.
         t.write("f", "kept", " and lost");
         t.sync_folder();
       },
       {"f"},
       "kept"},
      {"rename over a file, folder never synced",
       old_f_and_new_g,
       [](auto& t) { ASSERT_TRUE(t.faulty_.rename(t.dir_.file("g"), t.dir_.file("f"))); },
       {"f", "g"},
       "old"},
      {"rename over a file, folder synced",
       old_f_and_new_g,
       [](auto& t) {
         // Without a folder sync the rename is undone: g comes back and f holds "old" again.
         ASSERT_TRUE(t.faulty_.rename(t.dir_.file("g"), t.dir_.file("f")));
         // The folder sync makes the rename durable, so g is gone and f holds "new".
         t.sync_folder();
       },
       {"f"},
       "new"},
      {"swap of two files, folder never synced",
       old_f_and_new_g,
       [](auto& t) { ASSERT_TRUE(t.faulty_.exchange(t.dir_.file("g"), t.dir_.file("f"))); },
       {"f", "g"},
       "old"},
      {"swap of two files, folder synced",
       old_f_and_new_g,
       [](auto& t) {
         // An unsynced swap is undone, so f still holds "old".
         ASSERT_TRUE(t.faulty_.exchange(t.dir_.file("g"), t.dir_.file("f")));
         // After a synced swap both names stay and f holds g's former "new".
         t.sync_folder();
       },
       {"f", "g"},
       "new"},
      {"remove, folder never synced",
       old_f_and_new_g,
       [](auto& t) { ASSERT_TRUE(t.faulty_.remove(t.dir_.file("f"))); },
       {"f", "g"},
       "old"},
      {"existing file written in place, never synced",
       old_f_and_new_g,
       [](auto& t) {
         // The three bytes f held when opened count as synced, so only the appended bytes are
         // lost.
         auto file = t.faulty_.open_for_writing(t.dir_.file("f"));
         ASSERT_TRUE(file);
         ASSERT_TRUE((*file)->append(" and lost"));
       },
       {"f", "g"},
       "old"},
      {"existing file cut and written again, synced",
       old_f_and_new_g,
       [](auto& t) {
         auto file = t.faulty_.open_for_writing(t.dir_.file("f"));
         ASSERT_TRUE(file);
         // A truncation counts as synced at once, so the synced "kept" replaces "old" entirely.
         ASSERT_TRUE((*file)->truncate(0));
         ASSERT_TRUE((*file)->append("kept"));
         ASSERT_TRUE((*file)->sync());
         ASSERT_TRUE((*file)->append(" and lost"));
       },
       {"f", "g"},
       "kept"},
      {"file made by appending, folder never synced",
       nothing,
       [](auto& t) {
         // The bytes are synced but the name is not, so the crash removes f.
         auto file = t.faulty_.open_for_appending(t.dir_.file("f"), 0600);
         ASSERT_TRUE(file);
         ASSERT_TRUE((*file)->append("lost"));
         ASSERT_TRUE((*file)->sync());
       },
       {},
       "<none>"},
      {"folder made, parent never synced",
       nothing,
       [](auto& t) {
         ASSERT_TRUE(t.faulty_.create_folder(t.dir_.file("d"), 0700));
         t.write("d/f", "x", "");
         // Syncing "d" keeps "d/f" only as long as "d" itself survives, and the parent was never
         // synced, so "d" vanishes with f in it.
         ASSERT_TRUE(t.faulty_.sync_folder(t.dir_.file("d")));
       },
       {},
       "<none>"},
      {"files written and renamed, then one sync of the file system",
       old_f_and_new_g,
       [](auto& t) {
         t.write("h", "", "unsynced");
         ASSERT_TRUE(t.faulty_.rename(t.dir_.file("h"), t.dir_.file("f")));
         // This one call makes everything durable: the unsynced bytes of "h" and its rename over
         // f. So f holds "unsynced" and "h" is gone.
         ASSERT_TRUE(t.faulty_.sync_file_system(t.dir_.path()));
       },
       {"f", "g"},
       "unsynced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the folder on the real file system, bypassing faulty_, so the removal is neither
    // counted nor undone by a later crash.
    for (const std::string& name : names()) fs::remove_all(dir_.file(name));
    c.durable(*this);
    c.then(*this);
    // After this call every rule is gone and all counts as synced, so the next case starts with no
    // pending changes.
    faulty_.simulate_crash();
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(content("f"), c.content_of_f);
  }
}

}  // namespace
}  // namespace quenzil::testkit
