/*
 * Tests the Recycle Bin clean-up. The pure check that a path lies inside the Recycle Bin runs over
 * a table of cases. The other tests use a running provider fixture with a simulated shell, backend
 * and manual clock, and follow the whole route from a rename into the Recycle Bin to the removal
 * of the "$R" entry and its "$I" companion. SetUp makes one server file known to the provider, and
 * run_cleanups moves the fake clock so the threads' one-second waits pass without real time. The
 * tests check what is removed and what is kept, the log lines, the stop on provider teardown, and
 * the refusal of paths that leave the Recycle Bin.
 */
#include "sync-client-windows-cfapi/src/recycle_bin_cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/running_provider_fixture.h"

namespace quenzil::cfapi {
namespace {

using platform::CfCallbackType;
using ::testing::Contains;
using ::testing::IsEmpty;

// Accepted: either case of "$Recycle.Bin", with or without a drive, and with "/" as separator.
// Refused: any "." or ".." component, an empty user folder, a path elsewhere, a drive with no
// separator after it ("C:$Recycle.Bin"), and the empty string.
TEST(ResolvesInsideRecycleBin, TakesOnlyEntriesDirectlyInAUsersFolder) {
  struct Case {
    std::string_view path;
    bool inside;
  };
  const Case cases[] = {
      {"C:\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt", true},
      {"C:\\$RECYCLE.BIN\\S-1\\$IAB12CD.txt", true},
      {"\\$Recycle.Bin\\S-1\\$Rx", true},
      {"C:/$Recycle.Bin/S-1/$Rx", true},
      {"C:\\$Recycle.Bin\\..\\$Rvictim.txt", false},
      {"C:\\$Recycle.Bin\\.\\$Rvictim.txt", false},
      {"C:\\$Recycle.Bin\\S-1\\..", false},
      {"C:\\$Recycle.Bin\\S-1\\$Rx\\..\\..\\..\\Users", false},
      {"C:\\$Recycle.Bin\\\\$Rx", false},
      {"C:\\Users\\me\\$Rx", false},
      {"C:$Recycle.Bin\\S-1\\$Rx", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Labels any failure with the path of the case that produced it.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolves_inside_recycle_bin(c.path), c.inside);
  }
}

class RecycleBinCleanupTest : public testkit::RunningProviderFixture {
 protected:
  // The server holds /Docs/a.txt before the provider starts, and listing Docs through the shell
  // makes the provider aware of it; every test needs both steps and a successful quiesce before it
  // begins.
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.txt", "alpha", "r7");
    start_provider();
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
  }

  // False both when the simulator has no real path for the platform path and when nothing is on
  // disk there.
  bool exists(const std::string& platform_path) const {
    const auto real = sim_.real_path_of(platform::to_utf16(platform_path));
    return real && std::filesystem::exists(*real);
  }

  // Moves the clock a second at a time while a clean-up thread waits on
  // it, until every clean-up has ended; false when they have not by then.
  // A thread a move woke counts as waiting again only once it waits again,
  // so each move serves a wait that had not yet seen the clock's new time.
  bool run_cleanups() {
    // Example: the ten-attempt test needs ten clock moves, plus ticks in which the thread was
    // working rather than waiting, well under the 1000 allowed. Each tick first checks for
    // completion with a zero bound.
    for (int tick = 0; tick < 1000; ++tick) {
      if (provider_->wait_recycle_bin_cleanups(std::chrono::milliseconds(0))) return true;
      // A thread that is not waiting is working, or has just ended.
      if (clock_.await_blocked(1, std::chrono::milliseconds(200))) clock_.advance(1000);
    }
    // After the ticks run out, threads still working get a real bound of ten seconds to end.
    return provider_->wait_recycle_bin_cleanups(std::chrono::seconds(10));
  }
};

TEST_F(RecycleBinCleanupTest, AnItemDeletedIntoTheRecycleBinIsRemovedFromItWithItsCompanion) {
  log::LogCapture capture;
  const auto recycled = shell_.recycle("Docs/a.txt");
  ASSERT_TRUE(recycled) << recycled.error().message;
  ASSERT_TRUE(quiesce());
  // The companion differs only in the last "$R", e.g. "...\$RAB12CD.txt" gives "...\$IAB12CD.txt".
  const std::string companion = std::string(*recycled).replace(recycled->rfind("$R"), 2, "$I");
  ASSERT_TRUE(exists(*recycled));
  ASSERT_TRUE(exists(companion));
  // The server delete happens when the rename is handled, before any clean-up thread has run.
  EXPECT_EQ(backend_->calls("delete_item").size(), 1u);

  // Taking the fake clock's time here makes the elapsed check below count only the moves
  // run_cleanups made.
  const uint64_t started = clock_.now_ms();
  ASSERT_TRUE(run_cleanups());
  // Not before a second has passed: the file manager moves the item in
  // only after the rename was allowed.
  EXPECT_GE(clock_.now_ms() - started, 1'000u);
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("/Docs/a.txt: removed from the Windows Recycle Bin (restore it from the Quenzil web "
                                   "Recycle Bin)")));
  EXPECT_FALSE(exists(*recycled));
  EXPECT_FALSE(exists(companion));
}

TEST_F(RecycleBinCleanupTest, OnlyWhatTheServerHoldsInFullIsRemovedFromTheRecycleBin) {
  backend_->put_folder("/Clean");
  backend_->put_file("/Clean/x.txt", "x", "r1");
  backend_->put_folder("/Clean/Sub");
  backend_->put_file("/Clean/Sub/y.txt", "y", "r1");
  backend_->put_folder("/Local");
  backend_->put_file("/Local/x.txt", "x", "r1");
  backend_->put_folder("/Ignored");
  backend_->put_folder("/Deep");
  backend_->put_folder("/Deep/Sub");
  backend_->put_file("/Deep/Sub/y.txt", "y", "r1");
  backend_->put_file("/Docs/b.txt", "beta", "r3");
  // The provider learns of the items added above only after the root and Docs are enumerated
  // again.
  ASSERT_TRUE(provider_->request_reenumeration("/"));
  ASSERT_TRUE(provider_->request_reenumeration("/Docs"));
  for (const char* folder : {"", "Docs", "Clean", "Clean/Sub", "Local", "Ignored", "Deep", "Deep/Sub"}) {
    ASSERT_TRUE(shell_.list(folder)) << folder;
  }
  // Fetching a byte of Clean/x.txt shows that a folder with fetched content still counts as held
  // in full by the server.
  ASSERT_TRUE(shell_.read("Clean/x.txt", 0, 1));
  // Bytes the server never got: files written past the provider, and
  // edits whose upload failed.
  write_plain("Local/mine.txt", "only here");
  // "~$" names are never synced (see the rename classification), so this file exists only locally.
  write_plain("Ignored/~$draft.docx", "lock file");
  ASSERT_TRUE(quiesce());
  for (const char* edited : {"Deep/Sub/y.txt", "Docs/a.txt"}) {
    // The failed upload leaves the edit out of sync; Deep/Sub/y.txt checks that a change two
    // levels down still keeps the whole folder.
    backend_->fail_next("upload_file", base::Error("offline"));
    ASSERT_TRUE(shell_.write(edited, std::string("edited ") + edited));
    ASSERT_TRUE(quiesce());
    ASSERT_TRUE(item(edited));
    ASSERT_FALSE(item(edited)->in_sync) << edited;
  }

  struct Case {
    std::string item;
    std::string inside;  // a file in the Recycle Bin entry ("" for the entry itself)
    std::string content;
    bool removed;
  };
  // For folders, `inside` names a file within the entry, joined with "\" because it is appended to
  // a Windows path.
  const Case cases[] = {
      {"Clean", "Sub", "", true},
      {"Docs/b.txt", "", "", true},
      {"Local", "mine.txt", "only here", false},
      {"Ignored", "~$draft.docx", "lock file", false},
      {"Deep", "Sub\\y.txt", "edited Deep/Sub/y.txt", false},
      {"Docs/a.txt", "", "edited Docs/a.txt", false},
  };
  log::LogCapture capture;
  std::vector<std::string> recycled;
  // One item at a time with a quiesce after each, so recycled[i] is the entry made for cases[i].
  for (const Case& c : cases) {
    const auto moved = shell_.recycle(c.item);
    ASSERT_TRUE(moved) << c.item << ": " << moved.error().message;
    recycled.push_back(*moved);
    ASSERT_TRUE(quiesce());
  }
  ASSERT_TRUE(run_cleanups());
  const auto lines = capture.messages(kProviderLog);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.item);
    const std::string relative = "/" + c.item;
    // The server delete goes ahead either way.
    EXPECT_THAT(lines, Contains(relative + " left the sync root; deleted on the server"));
    const std::string entry = c.inside.empty() ? recycled[i] : recycled[i] + "\\" + c.inside;
    // A kept folder must still hold the named file; a removed one must not exist at all.
    EXPECT_EQ(exists(entry), !c.removed);
    if (c.removed) {
      EXPECT_THAT(lines, Contains(relative + ": removed from the Windows Recycle Bin (restore it from the Quenzil web "
                                             "Recycle Bin)"));
      continue;
    }
    EXPECT_THAT(lines, Contains(relative + ": kept in the Windows Recycle Bin because it holds local changes"));
    const auto real = sim_.real_path_of(platform::to_utf16(entry));
    ASSERT_TRUE(real);
    std::ifstream in(*real, std::ios::binary);
    // Kept entries must hold the local bytes unchanged, such as the edit whose upload failed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
  }
  // Exactly one server delete per case, whether its entry was kept or removed.
  EXPECT_EQ(backend_->calls("delete_item").size(), std::size(cases));
}

TEST_F(RecycleBinCleanupTest, AProviderThatGoesAwayStopsItsCleanUpsAndSaysSo) {
  log::LogCapture capture;
  const auto recycled = shell_.recycle("Docs/a.txt");
  ASSERT_TRUE(recycled) << recycled.error().message;
  ASSERT_TRUE(quiesce());
  ASSERT_TRUE(clock_.await_blocked(1, std::chrono::seconds(10)));  // the first wait of the clean-up
  provider_.reset();  // joins the clean-up before it ever looked
  // The thread ended during its first wait, so the entry was never touched.
  EXPECT_TRUE(exists(*recycled));
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("/Docs/a.txt: clean-up stopped with the provider; it may stay in the Windows "
                                   "Recycle Bin")));
}

TEST_F(RecycleBinCleanupTest, AnEntryThatNeverAppearsIsReportedOnceAfterTenAttempts) {
  log::LogCapture capture;
  platform::InjectedCallback rename;
  rename.type = CfCallbackType::NotifyRename;
  rename.path = "Docs/a.txt";
  // Nothing is ever created at this target, so every attempt finds no entry.
  rename.other_path = u"C:\\$Recycle.Bin\\S-1-5-21-7\\$RQQ0001.txt";
  const auto outcome = shell_.inject(rename);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The rename itself is allowed even though no entry will appear.
  EXPECT_EQ(outcome->status, platform::kStatusSuccess);
  ASSERT_TRUE(quiesce());
  const uint64_t started = clock_.now_ms();
  ASSERT_TRUE(run_cleanups());
  // Ten attempts, a second apart.
  EXPECT_GE(clock_.now_ms() - started, 10'000u);
  const auto lines = capture.messages(kProviderLog);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "/Docs/a.txt stayed in the Windows Recycle Bin; restoring it there will not sync"),
            1);
}

TEST_F(RecycleBinCleanupTest, NothingOutsideTheRecycleBinIsEverRemoved) {
  log::LogCapture capture;
  // A target that names the Recycle Bin but climbs out of it.
  const std::string victim = "C:\\$Rvictim.txt";
  const auto real = sim_.real_path_of(platform::to_utf16(victim));
  ASSERT_TRUE(real);
  // The file is created in the simulator's real tree so its survival can be checked.
  std::filesystem::create_directories(real->parent_path());
  std::ofstream(*real) << "not ours";

  platform::InjectedCallback rename;
  rename.type = CfCallbackType::NotifyRename;
  rename.path = "Docs/a.txt";
  rename.other_path = u"C:\\$Recycle.Bin\\..\\$Rvictim.txt";
  const auto outcome = shell_.inject(rename);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(quiesce());
  // The server delete went ahead; the clean-up did not start.
  EXPECT_EQ(backend_->calls("delete_item").size(), 1u);
  EXPECT_TRUE(provider_->wait_recycle_bin_cleanups(std::chrono::seconds(10)));
  // Together with the idle wait above, no thread is left waiting on the clock.
  EXPECT_EQ(clock_.blocked(), 0u);
  EXPECT_TRUE(exists(victim));
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("/Docs/a.txt went to C:\\$Recycle.Bin\\..\\$Rvictim.txt, which is not inside the "
                                   "Recycle Bin; leaving it there")));
}

}  // namespace
}  // namespace quenzil::cfapi
