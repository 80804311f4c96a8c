/*
 * Tests drive SimShell like a user against a ScriptedProvider on a SimPlatform, then check what
 * the provider received, the platform's log of executes and progress reports, the item states from
 * dump() and the bytes on disk. Each test gets a fresh simulator from SetUp through start(), whose
 * root is given top.txt, the folder Docs and Docs/a.txt and Docs/b.bin by the provider. TearDown
 * expects every callback to settle and no oracle failures. Tests that make the simulator report
 * violations check them and then clear them. Threads stand in for a waiting program while the test
 * answers or stays silent as the provider.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "testing/cfapi_platform/scripted_provider.h"
#include "testing/temp_dir.h"

namespace quenzil::cfapi::platform {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedProvider;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Byte i is seed + i % 23, so the content repeats every 23 bytes (seed 'a' gives 'a' through 'w',
// then 'a' again). A read at an offset that is off by anything but a multiple of 23 then returns
// different bytes.
std::string pattern(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i % 23);
  return out;
}

// The catalogue contents. kA is 10,000 bytes, so it spans three 4 KiB pages. kB is 200,000 bytes,
// enough to be streamed in several pieces with progress reports.
const std::string kTop = "top file";
const std::string kA = pattern(10'000, 'a');
const std::string kB = pattern(200'000, 'B');

// The system's time, noting whether a wait on it woke while the test kept
// it quiet: a waiter woken by a change it does not wait for.
class WakeWatchingClock final : public base::Clock {
 public:
  // Both readings come from the system clock, so this clock differs from the system one only in
  // how it waits.
  uint64_t now_ms() const override { return base::system_clock().now_ms(); }
  uint64_t steady_ms() const override { return base::system_clock().steady_ms(); }
  // The test sets quiet around the stretch in which no waiter should wake.
  void begin_quiet() { quiet_ = true; }
  void end_quiet() { quiet_ = false; }
  bool woke_early() const { return woke_early_; }

 private:
  // Returns at once when the deadline has passed. Otherwise it waits on the wait's condition
  // variable for at most 3,600,000 ms (one hour), so a very distant deadline does not turn into an
  // enormous duration.
  void block(base::ClockWait& wait, std::unique_lock<std::mutex>& lock, uint64_t deadline) const override {
    const uint64_t now = steady_ms();
    if (now >= deadline) return;
    wait.cv().wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(deadline - now, 3'600'000)));
    // Any return while quiet counts, whether from a notify, a timeout or a spurious wake. The flag
    // is never reset, so one early wake is enough to fail the test.
    if (quiet_) woke_early_ = true;
  }

  // These are atomic because block runs on simulator threads while the test thread toggles quiet.
  // woke_early_ is mutable because block is const.
  std::atomic<bool> quiet_{false};
  mutable std::atomic<bool> woke_early_{false};
};

// Reads the real file on disk, bypassing the simulator, so it shows what is actually stored. After
// a dehydration, for example, that is zeros.
std::string file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShellTest : public ::testing::Test {
 protected:
  // Uses a 10 s answer time on the system clock. Tests that need another clock or timeout call
  // start() again.
  void SetUp() override { start(10s); }

  void TearDown() override {
    // settle must finish every outstanding callback within 10 s before the oracle's findings are
    // read.
    EXPECT_TRUE(sim_->settle(10s));
    EXPECT_THAT(sim_->oracle_failures(), IsEmpty());
  }

  // A fresh simulator over a fresh root, with the provider connected; on
  // the manual clock its answer time passes only when the test moves it,
  // or on `clock` when one is given.
  void start(std::chrono::milliseconds answer_timeout, bool manual_clock = false,
             const base::Clock* clock = nullptr) {
    // The shell holds a reference to the platform and the provider is built on it, so both are
    // destroyed before the platform.
    shell_.reset();
    provider_.reset();
    sim_.reset();
    // Emptying the root lets a second start() in the same test begin with no leftover files.
    std::filesystem::remove_all(root());
    std::filesystem::create_directories(root());
    SimOptions options;
    options.outside_dir = dir_.path() / "outside";
    options.answer_timeout = answer_timeout;
    if (manual_clock) options.clock = &clock_;
    // A clock passed in wins over the manual clock.
    if (clock != nullptr) options.clock = clock;
    sim_ = std::make_unique<SimPlatform>(options);
    provider_ = std::make_unique<ScriptedProvider>(*sim_, root());
    // The identities r1, r7 and r8 come back as the file identities that the tests compare with
    // utf16_bytes(u"r7") and the like.
    provider_->put_file("top.txt", kTop, "r1");
    provider_->put_folder("Docs");
    provider_->put_file("Docs/a.txt", kA, "r7");
    provider_->put_file("Docs/b.bin", kB, "r8");
    // The root is registered before the provider connects, and the shell is made last.
    ASSERT_TRUE(provider_->register_root());
    ASSERT_TRUE(provider_->connect());
    shell_ = std::make_unique<SimShell>(*sim_, root());
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }

  // A linear scan of dump(). nullopt means the simulator has no such item, which is how deletions
  // and moves are checked.
  std::optional<SimItemState> item(const std::string& path) const {
    for (const SimItemState& state : sim_->dump(root())) {
      if (state.path == path) return state;
    }
    return std::nullopt;
  }

  // Execute log entries of one operation type, in the order the platform logged them.
  std::vector<SimLogEntry> executes(CfOperationType type) const {
    std::vector<SimLogEntry> out;
    for (const SimLogEntry& entry : sim_->log()) {
      if (entry.kind == SimLogEntry::Kind::Execute && entry.operation == type) out.push_back(entry);
    }
    return out;
  }

  std::vector<std::string> paths_of(CfCallbackType type) const {
    std::vector<std::string> out;
    for (const auto& r : provider_->received(type)) out.push_back(r.path.value_or("<none>"));
    return out;
  }

  testkit::TempDir dir_;
  // Starts at 1,000,000 ms. It is only used when start() is asked for the manual clock.
  base::ManualClock clock_{1'000'000};
  // Both clocks are declared before sim_, so they are destroyed after the simulator that points at
  // them.
  WakeWatchingClock watching_clock_;
  std::unique_ptr<SimPlatform> sim_;
  std::unique_ptr<ScriptedProvider> provider_;
  std::unique_ptr<SimShell> shell_;
};

TEST_F(ShellTest, ReadFetchesTheMissingBytesAndReturnsThem) {
  // Bytes 100 to 150 of a 10,000-byte file. The required range widens to the page [0, 4096), and
  // the optional range runs from 0 to the end of the file.
  const auto bytes = shell_->read("Docs/a.txt", 100, 50);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, kA.substr(100, 50));
  ASSERT_TRUE(sim_->settle(10s));

  // The folders on the way were listed first.
  EXPECT_THAT(paths_of(CfCallbackType::FetchPlaceholders), ElementsAre("", "Docs"));
  const auto fetches = provider_->received(CfCallbackType::FetchData);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].path, "Docs/a.txt");
  EXPECT_EQ(fetches[0].identity, utf16_bytes(u"r7"));
  EXPECT_EQ(fetches[0].fetch.required_file_offset, 0);
  EXPECT_EQ(fetches[0].fetch.required_length, 4096);
  EXPECT_EQ(fetches[0].fetch.optional_file_offset, 0);
  // The optional range starts at the required offset (0) and runs to the end of the file, so it
  // covers 10,000 bytes.
  EXPECT_EQ(fetches[0].fetch.optional_length, 10'000);

  // The provider served the whole optional range: the file is local now.
  const auto state = item("Docs/a.txt");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->placeholder);
  EXPECT_TRUE(state->in_sync);
  EXPECT_EQ(state->present, (std::vector<ByteRange>{{0, 10'000}}));
  // A length of 20,000 is cut to the file's 10,000 bytes. All of them are on disk, so no second
  // FETCH_DATA is raised.
  EXPECT_EQ(shell_->read("Docs/a.txt", 0, 20'000), kA);
  EXPECT_EQ(provider_->received(CfCallbackType::FetchData).size(), 1u);
}

TEST_F(ShellTest, TheRequiredRangeIsWidenedToPagesAndCutAtTheEndOfTheFile) {
  struct Case {
    uint64_t offset, length, size;
    int64_t want_offset, want_length;
  };
  // Worked cases. 5000+10 lies in page [4096, 8192). 9000+5000 starts at 8192 and is cut at
  // 10,000, giving 1808. 0+1 gives [0, 4096). 10+5 in a 100-byte file is cut to [0, 100).
  const Case cases[] = {
      {5000, 10, 10'000, 4096, 4096},
      {9000, 5000, 10'000, 8192, 1808},
      {0, 1, 10'000, 0, 4096},
      {10, 5, 100, 0, 100},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A distinct file per case ensures each read starts with nothing local and raises its own
    // fetch.
    const std::string name = "w" + std::to_string(i);
    SCOPED_TRACE(name);
    const std::string content = pattern(c.size, 'k');
    provider_->put_file(name, content, "r1");
    // A listing that keeps listing on demand shows each new file.
    provider_->disable_population = false;
    const auto bytes = shell_->read(name, c.offset, c.length);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, content.substr(c.offset, c.length));
    // received() accumulates across cases, so back() is this case's fetch.
    const auto fetches = provider_->received(CfCallbackType::FetchData);
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(fetches.back().path, name);
    EXPECT_EQ(fetches.back().fetch.required_file_offset, c.want_offset);
    EXPECT_EQ(fetches.back().fetch.required_length, c.want_length);
  }
}

TEST_F(ShellTest, ListingAsksTheProviderUntilItsAnswerTurnsListingOnDemandOff) {
  // The first listing of the root raises FETCH_PLACEHOLDERS for "". The entries come back ordered
  // by name, with the folder Docs before top.txt.
  const auto entries = shell_->list("");
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "Docs");
  EXPECT_TRUE((*entries)[0].is_dir);
  EXPECT_EQ((*entries)[1].name, "top.txt");
  EXPECT_EQ((*entries)[1].size, kTop.size());
  // A placeholder without local content carries the reparse-point and recall-on-data-access
  // attributes.
  EXPECT_EQ((*entries)[1].file_attributes, kFileAttributeReparsePoint | kFileAttributeRecallOnDataAccess);
  // The provider's answer turned listing on demand off, so this second listing raises no new
  // callback.
  ASSERT_TRUE(shell_->list(""));
  EXPECT_THAT(paths_of(CfCallbackType::FetchPlaceholders), ElementsAre(""));
  ASSERT_TRUE(shell_->list("Docs"));
  EXPECT_THAT(paths_of(CfCallbackType::FetchPlaceholders), ElementsAre("", "Docs"));
  // A placeholder takes no room until it is read.
  EXPECT_EQ(std::filesystem::file_size(root() / "Docs/b.bin"), kB.size());
  // The file reports its full size while no byte range is present.
  EXPECT_THAT(item("Docs/b.bin")->present, IsEmpty());
}

TEST_F(ShellTest, WithoutTheFlagEveryListingAsksAgain) {
  // With population left on, the root stays on demand, and each listing raises FETCH_PLACEHOLDERS
  // again.
  provider_->disable_population = false;
  ASSERT_TRUE(shell_->list(""));
  ASSERT_TRUE(shell_->list(""));
  EXPECT_THAT(paths_of(CfCallbackType::FetchPlaceholders), ElementsAre("", ""));
  EXPECT_TRUE(item("")->on_demand_population);
}

TEST_F(ShellTest, AWriteFetchesFirstThenNotifiesTheCloseAndLeavesFileAndFolderOutOfSync) {
  // The write replaces the whole content but still fetches first: one FETCH_DATA, then the close
  // completion.
  ASSERT_TRUE(shell_->write("Docs/a.txt", "edited"));
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_EQ(provider_->received(CfCallbackType::FetchData).size(), 1u);
  EXPECT_EQ(file_content(root() / "Docs/a.txt"), "edited");
  EXPECT_THAT(paths_of(CfCallbackType::NotifyFileCloseCompletion), ElementsAre("Docs/a.txt"));
  const auto state = item("Docs/a.txt");
  EXPECT_FALSE(state->in_sync);
  // "edited" is 6 bytes, so only [0, 6) is present.
  EXPECT_EQ(state->present, (std::vector<ByteRange>{{0, 6}}));
  // The parent folder goes out of sync while the root stays in sync.
  EXPECT_FALSE(item("Docs")->in_sync);
  EXPECT_TRUE(item("")->in_sync);

  ASSERT_TRUE(shell_->write("Docs/new.txt", "fresh"));
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_THAT(paths_of(CfCallbackType::NotifyFileCloseCompletion), ElementsAre("Docs/a.txt", "Docs/new.txt"));
  // A file the shell creates is an ordinary file, not a placeholder, yet its close is notified
  // too.
  EXPECT_FALSE(item("Docs/new.txt")->placeholder);
}

TEST_F(ShellTest, ADeleteAllowedByTheProviderRemovesTheFile) {
  ASSERT_TRUE(shell_->remove("Docs/a.txt"));
  ASSERT_TRUE(sim_->settle(10s));
  const auto deletes = provider_->received(CfCallbackType::NotifyDelete);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, "Docs/a.txt");
  // NOTIFY_DELETE carries the identity the provider gave the file (r7).
  EXPECT_EQ(deletes[0].identity, utf16_bytes(u"r7"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Docs/a.txt"));
  EXPECT_FALSE(item("Docs/a.txt"));
  EXPECT_THAT(paths_of(CfCallbackType::NotifyDeleteCompletion), ElementsAre("Docs/a.txt"));
  const auto acks = executes(CfOperationType::AckDelete);
  ASSERT_EQ(acks.size(), 1u);
  // The allowed delete is acknowledged with a success completion status, and the execute itself
  // returns S_OK.
  EXPECT_EQ(acks[0].completion_status, kStatusSuccess);
  EXPECT_EQ(acks[0].result, kSOk);
}

TEST_F(ShellTest, ARefusedDeleteLeavesTheFile) {
  // Only top.txt is refused. The shell turns the refusal into EACCES.
  provider_->refuse_delete = {"top.txt"};
  const auto removed = shell_->remove("top.txt");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, EACCES);
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_TRUE(std::filesystem::exists(root() / "top.txt"));
  EXPECT_TRUE(item("top.txt")->placeholder);
  EXPECT_THAT(provider_->received(CfCallbackType::NotifyDeleteCompletion), IsEmpty());
  const auto acks = executes(CfOperationType::AckDelete);
  ASSERT_EQ(acks.size(), 1u);
  // The refusal is logged as one AckDelete with the refused status, and no completion follows.
  EXPECT_EQ(acks[0].completion_status, kStatusRefused);
}

TEST_F(ShellTest, DeletingAFolderDeletesWhatIsInItFirst) {
  ASSERT_TRUE(shell_->remove("Docs"));
  ASSERT_TRUE(sim_->settle(10s));
  // The children are notified before their folder, a.txt before b.bin.
  EXPECT_THAT(paths_of(CfCallbackType::NotifyDelete), ElementsAre("Docs/a.txt", "Docs/b.bin", "Docs"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Docs"));
}

TEST_F(ShellTest, ARenameInsideTheRootMovesTheItemAndItsMetadata) {
  ASSERT_TRUE(shell_->rename("top.txt", "Docs/moved.txt"));
  ASSERT_TRUE(sim_->settle(10s));
  const auto renames = provider_->received(CfCallbackType::NotifyRename);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].path, "top.txt");
  // The notification names the source as path and gives the target in full platform form as
  // other_path.
  EXPECT_EQ(renames[0].other_path, from_utf16_lossy(platform_form(root(), "Docs/moved.txt")));
  const auto completions = provider_->received(CfCallbackType::NotifyRenameCompletion);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].path, "Docs/moved.txt");
  // The completion swaps the two: path is the new location, and other_path the old one in platform
  // form.
  EXPECT_EQ(completions[0].other_path, from_utf16_lossy(platform_form(root(), "top.txt")));
  EXPECT_EQ(item("Docs/moved.txt")->file_identity, utf16_bytes(u"r1"));
  EXPECT_FALSE(item("top.txt"));
  // The identity moves with the file, and the destination folder goes out of sync.
  EXPECT_FALSE(item("Docs")->in_sync);
}

TEST_F(ShellTest, ARenameOutOfTheRootLandsInTheOutsideFolderWithoutACompletion) {
  // A full platform-form target outside the root. Its other_path is passed through as given.
  ASSERT_TRUE(shell_->rename("top.txt", "C:\\Elsewhere\\top.txt"));
  ASSERT_TRUE(sim_->settle(10s));
  const auto renames = provider_->received(CfCallbackType::NotifyRename);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].other_path, "C:\\Elsewhere\\top.txt");
  EXPECT_THAT(provider_->received(CfCallbackType::NotifyRenameCompletion), IsEmpty());
  // The outside folder maps the drive letter to a directory: C:\Elsewhere\top.txt lands at
  // outside/C/Elsewhere/top.txt.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "outside/C/Elsewhere/top.txt"));
  EXPECT_FALSE(std::filesystem::exists(root() / "top.txt"));
}

TEST_F(ShellTest, RecycleMovesTheItemIntoTheRecycleBinWithItsCompanion) {
  const auto recycled = shell_->recycle("Docs/a.txt");
  ASSERT_TRUE(recycled) << recycled.error().message;
  // The first recycled item is numbered 000001, and its "$R" name keeps the extension .txt.
  EXPECT_EQ(*recycled, "C:\\$Recycle.Bin\\S-1-5-21-1000\\$R000001.txt");
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_EQ(provider_->received(CfCallbackType::NotifyRename).at(0).other_path, *recycled);
  const auto bin = dir_.path() / "outside/C/$Recycle.Bin/S-1-5-21-1000";
  EXPECT_TRUE(std::filesystem::exists(bin / "$R000001.txt"));
  // The "$I" companion holds the item's original path in platform form.
  EXPECT_EQ(file_content(bin / "$I000001.txt"), from_utf16_lossy(platform_form(root(), "Docs/a.txt")));
  // real_path_of maps the recycled platform path back to the file under the outside folder.
  EXPECT_EQ(sim_->real_path_of(to_utf16(*recycled)), bin / "$R000001.txt");
}

TEST_F(ShellTest, FreeUpSpaceDropsTheContentOnceTheProviderAllows) {
  // The read hydrates the whole file first, so the file is in sync and has content to drop.
  ASSERT_TRUE(shell_->read("Docs/a.txt", 0, 10));
  ASSERT_TRUE(sim_->settle(10s));
  ASSERT_TRUE(shell_->free_up_space("Docs/a.txt"));
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_THAT(paths_of(CfCallbackType::NotifyDehydrate), ElementsAre("Docs/a.txt"));
  EXPECT_THAT(paths_of(CfCallbackType::NotifyDehydrateCompletion), ElementsAre("Docs/a.txt"));
  EXPECT_EQ(executes(CfOperationType::AckDehydrate).size(), 1u);
  const auto state = item("Docs/a.txt");
  EXPECT_THAT(state->present, IsEmpty());
  // Dehydration keeps the size; the file on disk becomes zeros of the same length.
  EXPECT_EQ(state->size, kA.size());
  EXPECT_EQ(file_content(root() / "Docs/a.txt"), std::string(kA.size(), '\0'));
}

TEST_F(ShellTest, FreeUpSpaceOfAFileThatIsNotInSyncFailsWithoutACallback) {
  ASSERT_TRUE(shell_->write("Docs/a.txt", "local change"));
  // The file was changed locally and is not in sync, so the request is refused with EBUSY before
  // any callback.
  const auto freed = shell_->free_up_space("Docs/a.txt");
  ASSERT_FALSE(freed);
  EXPECT_EQ(freed.error().code, EBUSY);
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_THAT(provider_->received(CfCallbackType::NotifyDehydrate), IsEmpty());
  EXPECT_EQ(file_content(root() / "Docs/a.txt"), "local change");
}

TEST_F(ShellTest, ARefusedDehydrationKeepsTheContent) {
  provider_->refuse_dehydrate = {"top.txt"};
  // No settle happens between the read and the request. The refusal comes back as EACCES, and the
  // original bytes remain.
  ASSERT_TRUE(shell_->read("top.txt", 0, 100));
  const auto freed = shell_->free_up_space("top.txt");
  ASSERT_FALSE(freed);
  EXPECT_EQ(freed.error().code, EACCES);
  EXPECT_EQ(file_content(root() / "top.txt"), kTop);
}

TEST_F(ShellTest, APartialTransferAndAFailureMakeReadFailAndEveryByteIsAccountedFor) {
  // The provider transfers the first 4096 bytes successfully, then fails the remaining 10,000 -
  // 4096 = 5904 bytes of the request.
  provider_->fail_fetch_after = 4096;
  const auto bytes = shell_->read("Docs/a.txt", 0, 10'000);
  ASSERT_FALSE(bytes);
  // The required range here is [0, 10,000), so the failed bytes make the read return EIO.
  EXPECT_EQ(bytes.error().code, EIO);
  ASSERT_TRUE(sim_->settle(10s));
  const auto transfers = executes(CfOperationType::TransferData);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].offset, 0);
  EXPECT_EQ(transfers[0].length, 4096);
  EXPECT_EQ(transfers[0].completion_status, kStatusSuccess);
  EXPECT_EQ(transfers[1].offset, 4096);
  EXPECT_EQ(transfers[1].length, 10'000 - 4096);
  EXPECT_EQ(transfers[1].completion_status, kStatusTransferFailed);
  // Only the transferred page is kept as present.
  EXPECT_EQ(item("Docs/a.txt")->present, (std::vector<ByteRange>{{0, 4096}}));
  // The bytes that arrived can be read; the oracle (TearDown) found every
  // requested byte answered exactly once.
  EXPECT_EQ(shell_->read("Docs/a.txt", 0, 100), kA.substr(0, 100));
}

TEST_F(ShellTest, AStreamedFileArrivesInPiecesWithProgressReports) {
  // A one-byte read of b.bin makes the provider stream the whole 200,000-byte file.
  ASSERT_TRUE(shell_->read("Docs/b.bin", 0, 1));
  ASSERT_TRUE(sim_->settle(10s));
  std::vector<int64_t> completed;
  for (const SimLogEntry& entry : sim_->log()) {
    if (entry.kind == SimLogEntry::Kind::Progress) {
      EXPECT_EQ(entry.path, "Docs/b.bin");
      EXPECT_EQ(entry.total, 200'000);
      completed.push_back(entry.completed);
    }
  }
  // Progress rises in steps of 65,536 bytes (65,536, 131,072, 196,608) and ends at the total of
  // 200,000.
  EXPECT_THAT(completed, ElementsAre(65'536, 131'072, 196'608, 200'000));
  EXPECT_EQ(file_content(root() / "Docs/b.bin"), kB);
}

TEST_F(ShellTest, AnUnansweredRequestIsAnOracleFailureNamingItNotAHang) {
  struct Case {
    CfCallbackType silent;
    std::function<int(SimShell&)> run;  // the errno the program gets
    int want;
    std::string_view named;
  };
  // A silent notification or listing ends in ETIMEDOUT, while a silent fetch makes the read fail
  // with EIO. Each violation names the request and its transfer key.
  const Case cases[] = {
      {CfCallbackType::NotifyDelete, [](SimShell& s) { return s.remove("top.txt").error().code; }, ETIMEDOUT,
       "NOTIFY_DELETE for top.txt (transfer key"},
      {CfCallbackType::NotifyRename, [](SimShell& s) { return s.rename("top.txt", "t2.txt").error().code; },
       ETIMEDOUT, "NOTIFY_RENAME for top.txt (transfer key"},
      {CfCallbackType::FetchPlaceholders, [](SimShell& s) { return s.list("").error().code; }, ETIMEDOUT,
       "FETCH_PLACEHOLDERS for the sync root (transfer key"},
      {CfCallbackType::FetchData, [](SimShell& s) { return s.read("Docs/a.txt", 0, 10).error().code; }, EIO,
       "FETCH_DATA for Docs/a.txt bytes [0, 10000) (transfer key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(callback_type_name(c.silent));
    // The real service's answer time, on a clock that moves when told.
    start(60s, true);
    // The listing runs before anything is silenced, so the silenced callback is the only request
    // left unanswered.
    if (c.silent != CfCallbackType::FetchPlaceholders) {
      ASSERT_TRUE(shell_->list("Docs"));
    }
    provider_->silent = {c.silent};
    std::optional<int> got;
    // got is written on the program thread and read only after join.
    std::thread program([&] { got = c.run(*shell_); });
    // The program waits for the provider; its time runs out.
    ASSERT_TRUE(clock_.await_blocked(1));
    // Moves the clock past the 60,000 ms answer time, which ends the program's wait.
    clock_.advance(60'000);
    program.join();
    EXPECT_EQ(got, c.want);
    const auto found = sim_->violations();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_THAT(found[0], HasSubstr(c.named));
    EXPECT_THAT(found[0], HasSubstr("was not answered within 60000 ms"));
    // Cleared on this simulator before the next start() replaces it.
    sim_->clear_violations();
    // (Without the listing there is no top.txt to keep.)
    EXPECT_TRUE(std::filesystem::exists(root() / "top.txt") || c.silent == CfCallbackType::FetchPlaceholders);
  }
  EXPECT_THAT(sim_->oracle_failures(), IsEmpty());
}

TEST_F(ShellTest, TheExclusiveOpenFailsWhileTheShellHoldsTheFile) {
  ASSERT_TRUE(shell_->hold_open("top.txt"));
  const std::u16string path = platform_form(root(), "top.txt");
  // While the shell holds top.txt, an exclusive open for writing fails with a sharing violation.
  const auto held = sim_->cf_open_file_with_oplock(path, kCfOpenFileFlagExclusive | kCfOpenFileFlagWriteAccess);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), kHrSharingViolation);
  // Opens that share the file still work meanwhile.
  EXPECT_TRUE(sim_->create_file(path, kFileReadAttributes, kFileFlagBackupSemantics));
  ASSERT_TRUE(shell_->close("top.txt"));
  // Once the shell closes its hold, the exclusive open succeeds.
  auto exclusive = sim_->cf_open_file_with_oplock(path, kCfOpenFileFlagExclusive | kCfOpenFileFlagWriteAccess);
  ASSERT_TRUE(exclusive);
  // ...and a second exclusive open waits for the first to close.
  EXPECT_EQ(sim_->cf_open_file_with_oplock(path, kCfOpenFileFlagExclusive).error(), kHrSharingViolation);
  exclusive->close();
  // The first exclusive handle has closed, so a new exclusive open works again.
  EXPECT_TRUE(sim_->cf_open_file_with_oplock(path, kCfOpenFileFlagExclusive));
}

TEST_F(ShellTest, NamesWithABackslashAreRefusedAndNotListed) {
  const auto written = shell_->write("Docs/a\\b.txt", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, EINVAL);
  EXPECT_EQ(shell_->rename("top.txt", "x\\y.txt").error().code, EINVAL);
  // A ".." component is refused just as a backslash in a name is.
  EXPECT_EQ(shell_->mkdir("../escape").error().code, EINVAL);
  // A name made on the disk behind the service's back cannot be shown.
  std::ofstream(root() / "odd\\name.txt") << "x";
  const auto entries = shell_->list("");
  ASSERT_TRUE(entries);
  for (const ShellEntry& entry : *entries) EXPECT_EQ(entry.name.find('\\'), std::string::npos);
}

TEST_F(ShellTest, NothingTheShellDoesGoesThroughALinkOutOfTheRoot) {
  const auto elsewhere = dir_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // A directory link inside the root pointing at a folder outside it.
  std::filesystem::create_directory_symlink(elsewhere, root() / "link");
  EXPECT_EQ(shell_->write("link/planted.txt", "x").error().code, EACCES);
  EXPECT_EQ(shell_->rename("top.txt", "link/moved.txt").error().code, EACCES);
  EXPECT_EQ(shell_->list("link").error().code, ENOTDIR);
  // Each operation is refused with its own errno: EACCES for write and rename, ENOTDIR for listing
  // and ELOOP for reading the link.
  EXPECT_EQ(shell_->read("link", 0, 10).error().code, ELOOP);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // The refused rename leaves the source in place.
  EXPECT_TRUE(std::filesystem::exists(root() / "top.txt"));
}

TEST_F(ShellTest, PinningAFolderPinsAndFetchesEverythingInIt) {
  ASSERT_TRUE(shell_->pin("Docs", true));
  ASSERT_TRUE(sim_->settle(10s));
  // Pinning fetches the children in name order, a.txt before b.bin.
  EXPECT_THAT(paths_of(CfCallbackType::FetchData), ElementsAre("Docs/a.txt", "Docs/b.bin"));
  EXPECT_EQ(item("Docs")->pin_state, CfPinState::Pinned);
  EXPECT_EQ(item("Docs/b.bin")->pin_state, CfPinState::Pinned);
  EXPECT_EQ(item("Docs/b.bin")->present, (std::vector<ByteRange>{{0, kB.size()}}));
  ASSERT_TRUE(shell_->pin("Docs", false));
  // Unpinning the folder also returns its children to unspecified.
  EXPECT_EQ(item("Docs/a.txt")->pin_state, CfPinState::Unspecified);
}

TEST_F(ShellTest, CancelNamesTheOutstandingFetch) {
  provider_->silent = {CfCallbackType::FetchData};
  // FETCH_DATA is silenced so the read stays waiting until the test answers below.
  std::thread reader([&] { EXPECT_FALSE(shell_->read("top.txt", 0, 10)); });
  ASSERT_TRUE(provider_->wait_for(CfCallbackType::FetchData, 1, 10s));
  ASSERT_TRUE(shell_->cancel_fetch("top.txt"));
  ASSERT_TRUE(provider_->wait_for(CfCallbackType::CancelFetchData, 1, 10s));
  const auto fetch = provider_->received(CfCallbackType::FetchData).at(0);
  const auto cancel = provider_->received(CfCallbackType::CancelFetchData).at(0);
  EXPECT_EQ(cancel.transfer_key, fetch.transfer_key);
  // The cancel names the same transfer key as the fetch and covers the whole file (kTop is 8
  // bytes).
  EXPECT_EQ(cancel.cancel.length, static_cast<int64_t>(kTop.size()));
  // The request stays open after a cancel: answer it.
  CfOperationInfo info{kCfOperationInfoSize, CfOperationType::TransferData, provider_->connection_key(),
                       fetch.transfer_key, nullptr, nullptr, fetch.request_key};
  CfOperationParameters parameters;
  parameters.param_size = kCfOperationParametersSize;
  // Answers the whole file with a failure status and no buffer, which ends the reader's wait with
  // an error.
  parameters.transfer_data = {0, kStatusTransferFailed, nullptr, 0, static_cast<int64_t>(kTop.size())};
  EXPECT_TRUE(sim_->cf_execute(info, parameters));
  reader.join();
}

TEST_F(ShellTest, DisconnectingEndsTheRequestsAProgramWaitsFor) {
  provider_->silent = {CfCallbackType::FetchData};
  std::optional<ShellResult<std::string>> outcome;
  std::thread reader([&] { outcome = shell_->read("top.txt", 0, 10); });
  ASSERT_TRUE(provider_->wait_for(CfCallbackType::FetchData, 1, 10s));
  // Disconnecting ends the pending fetch, and the waiting read gets EIO.
  provider_->disconnect();
  reader.join();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().code, EIO);
  // Without a provider, reading what is not local fails at once.
  EXPECT_EQ(shell_->read("top.txt", 0, 10).error().code, EIO);
}

TEST_F(ShellTest, InjectedCallbacksCarryWhatTheTestGives) {
  // The root is listed and every callback settled first, so only the injected callbacks arrive
  // afterwards.
  ASSERT_TRUE(shell_->list(""));
  ASSERT_TRUE(sim_->settle(10s));

  InjectedCallback bad_path;
  bad_path.type = CfCallbackType::NotifyFileCloseCompletion;
  // The path ends in an unpaired surrogate (0xD800), so the provider cannot convert it and
  // receives no path.
  bad_path.normalized_path = std::u16string(u"\\x\\") + char16_t(0xD800);
  // The identity is delivered exactly as given, odd length included.
  bad_path.file_identity = std::string("abc");  // an odd length
  ASSERT_TRUE(shell_->inject(bad_path));
  const auto closes = provider_->received(CfCallbackType::NotifyFileCloseCompletion);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].path, std::nullopt);
  EXPECT_EQ(closes[0].identity, "abc");

  InjectedCallback no_parameters;
  no_parameters.type = CfCallbackType::NotifyRenameCompletion;
  no_parameters.path = "top.txt";
  // The callback goes out with no parameters, and the provider sees has_parameters false.
  no_parameters.null_parameters = true;
  ASSERT_TRUE(shell_->inject(no_parameters));
  EXPECT_FALSE(provider_->received(CfCallbackType::NotifyRenameCompletion).at(0).has_parameters);

  // Without a context the provider cannot find itself: nothing reaches it,
  // but the callback was made.
  InjectedCallback no_context;
  no_context.type = CfCallbackType::NotifyDeleteCompletion;
  no_context.path = "top.txt";
  no_context.no_context = true;
  ASSERT_TRUE(shell_->inject(no_context));
  EXPECT_THAT(provider_->received(CfCallbackType::NotifyDeleteCompletion), IsEmpty());
  // The callback shows up only in the simulator's log.
  const auto logged = sim_->log();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const SimLogEntry& e) {
    return e.kind == SimLogEntry::Kind::Callback && e.callback == CfCallbackType::NotifyDeleteCompletion;
  }));

  // An optional range that starts after the required one is not served:
  // the request is complete with its required range.
  InjectedCallback odd_fetch;
  odd_fetch.type = CfCallbackType::FetchData;
  odd_fetch.path = "Docs/a.txt";
  odd_fetch.fetch_data = {0, 100, 200, 300, 5000};
  // Docs is listed so that a.txt exists before the fetch is injected.
  ASSERT_TRUE(shell_->list("Docs"));
  const auto answered = shell_->inject(odd_fetch);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_TRUE(answered->answered);
  const auto transfers = executes(CfOperationType::TransferData);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].offset, 100);
  // A single transfer covers exactly the required bytes from 100 to 300, and nothing of the
  // optional range is served.
  EXPECT_EQ(transfers[0].length, 200);
}

TEST_F(ShellTest, EveryCallbackNamesTheServiceThatRaisedIt) {
  ASSERT_TRUE(shell_->list(""));
  ASSERT_TRUE(shell_->remove("top.txt"));
  const auto received = provider_->received();
  ASSERT_THAT(received, ::testing::SizeIs(::testing::Ge(2u)));
  // Every callback, whether from listing or deleting, points its service back at this simulator.
  for (const auto& r : received) EXPECT_EQ(r.service, sim_.get()) << callback_type_name(r.type);
}

TEST_F(ShellTest, TheProvidersOwnHandlesSendCloseNotifications) {
  ASSERT_TRUE(shell_->list(""));
  ASSERT_TRUE(sim_->settle(10s));
  {
    // The provider's own handle closes when it leaves this scope, and that close is notified like
    // a program's.
    auto handle = sim_->create_file(platform_form(root(), "top.txt"), kFileReadAttributes, kFileFlagBackupSemantics);
    ASSERT_TRUE(handle);
  }
  ASSERT_TRUE(sim_->settle(10s));
  EXPECT_THAT(paths_of(CfCallbackType::NotifyFileCloseCompletion), ElementsAre("top.txt"));
}

TEST_F(ShellTest, HydratingThroughThePlatformFetchesTheWholeFile) {
  ASSERT_TRUE(shell_->list("Docs"));
  auto handle = sim_->create_file(platform_form(root(), "Docs/b.bin"), kFileReadData, kFileFlagBackupSemantics);
  ASSERT_TRUE(handle);
  // A length of -1 asks for the whole file, which is then fully present.
  ASSERT_TRUE(sim_->cf_hydrate_placeholder(*handle, 0, -1, 0));
  EXPECT_EQ(item("Docs/b.bin")->present, (std::vector<ByteRange>{{0, kB.size()}}));
  EXPECT_EQ(file_content(root() / "Docs/b.bin"), kB);

  // From here on, every fetch fails at its first byte.
  provider_->fail_fetch_after = 0;
  // Freeing space succeeds even with the handle still open. The next hydration then fails because
  // the provider fails the fetch.
  ASSERT_TRUE(shell_->free_up_space("Docs/b.bin"));
  EXPECT_EQ(sim_->cf_hydrate_placeholder(*handle, 0, -1, 0).error(), kHrCloudOperationFailed);
}

TEST_F(ShellTest, ReadingThroughThePlatformFetchesWhatIsMissing) {
  ASSERT_TRUE(shell_->list("Docs"));
  auto handle = sim_->create_file(platform_form(root(), "Docs/b.bin"), kFileReadData, 0);
  ASSERT_TRUE(handle);
  // A read to the end in small pieces, as a program reads a file.
  std::string content;
  for (;;) {
    // Reads from the end of what has been read so far, 8192 bytes at a time, until an empty piece
    // marks the end of the file.
    const auto piece = sim_->read_file(*handle, content.size(), 8192);
    ASSERT_TRUE(piece) << hresult_text(piece.error());
    if (piece->empty()) break;
    content += *piece;
  }
  EXPECT_EQ(content, kB);
  // One fetch serves all the pieces, since its optional range covers the rest of the file.
  EXPECT_EQ(provider_->received(CfCallbackType::FetchData).size(), 1u);

  auto attributes_only = sim_->create_file(platform_form(root(), "top.txt"), kFileReadAttributes, 0);
  // A handle opened only for attributes cannot read data.
  EXPECT_EQ(sim_->read_file(*attributes_only, 0, 10).error(), kHrAccessDenied);
  provider_->disconnect();
  auto top = sim_->create_file(platform_form(root(), "top.txt"), kFileReadData, 0);
  // top.txt has no local content yet. With the provider gone, the read fails with
  // provider-not-running.
  EXPECT_EQ(sim_->read_file(*top, 0, 10).error(), kHrProviderNotRunning);
}

TEST_F(ShellTest, HydratingOnACallbackThreadIsRefusedAndReported) {
  ASSERT_TRUE(shell_->list(""));
  ASSERT_TRUE(sim_->settle(10s));
  std::optional<HResult> inside;
  // The hook runs on the callback thread. The `inside` guard makes it act on the first close
  // completion only.
  provider_->on_received = [&](const ScriptedProvider::Received& r) {
    if (r.type != CfCallbackType::NotifyFileCloseCompletion || inside) return;
    auto handle = sim_->create_file(platform_form(root(), "top.txt"), kFileReadData, kFileFlagBackupSemantics);
    const auto hydrated = sim_->cf_hydrate_placeholder(*handle, 0, -1, 0);
    inside = hydrated ? kSOk : hydrated.error();
  };
  ASSERT_TRUE(shell_->close("top.txt"));
  ASSERT_TRUE(sim_->settle(10s));
  // The hook is removed after settling, so later callbacks do not touch `inside`.
  provider_->on_received = nullptr;
  EXPECT_EQ(inside, kHrInvalidRequest);
  // The refusal is also recorded as a violation naming CfHydratePlaceholder.
  EXPECT_THAT(sim_->violations(), ElementsAre(HasSubstr("CfHydratePlaceholder was called on a callback thread")));
  sim_->clear_violations();
}

// Builds an answer's operation info from a received request's transfer and request keys, on the
// given connection.
CfOperationInfo keys_of(const ScriptedProvider::Received& r, CfConnectionKey connection, CfOperationType type) {
  return CfOperationInfo{kCfOperationInfoSize, type, connection, r.transfer_key, nullptr, nullptr, r.request_key};
}

CfOperationParameters answer_parameters() {
  // Only param_size is set; the rest of the parameters are left at their defaults.
  CfOperationParameters out;
  out.param_size = kCfOperationParametersSize;
  return out;
}

TEST_F(ShellTest, TheServiceRefusesAnswersThatDoNotFitTheirRequest) {
  provider_->silent = {CfCallbackType::NotifyDelete};
  std::optional<ShellStatus> removed;
  std::thread deleter([&] { removed = shell_->remove("top.txt"); });
  ASSERT_TRUE(provider_->wait_for(CfCallbackType::NotifyDelete, 1, 10s));
  const auto request = provider_->received(CfCallbackType::NotifyDelete).at(0);
  const CfConnectionKey connection = provider_->connection_key();
  auto parameters = answer_parameters();

  CfOperationInfo short_record = keys_of(request, connection, CfOperationType::AckDelete);
  // A record of 40 bytes is shorter than the size the service expects, so it is refused as an
  // invalid argument.
  short_record.struct_size = 40;
  EXPECT_EQ(sim_->cf_execute(short_record, parameters).error(), kHrInvalidArgument);
  // An ACK_RENAME cannot answer a NOTIFY_DELETE.
  EXPECT_EQ(sim_->cf_execute(keys_of(request, connection, CfOperationType::AckRename), parameters).error(),
            kHrInvalidRequest);
  CfOperationInfo wrong_request = keys_of(request, connection, CfOperationType::AckDelete);
  wrong_request.request_key += 1000;
  EXPECT_EQ(sim_->cf_execute(wrong_request, parameters).error(), kHrInvalidRequest);
  CfOperationInfo unknown = keys_of(request, connection, CfOperationType::AckDelete);
  unknown.transfer_key = 999'999;
  EXPECT_EQ(sim_->cf_execute(unknown, parameters).error(), kHrInvalidRequest);
  // A progress report for an unknown transfer key is refused too.
  EXPECT_EQ(sim_->cf_report_provider_progress(connection, 999'999, 1, 1).error(), kHrInvalidRequest);

  // None of those answered the request; this one does, once.
  EXPECT_TRUE(sim_->cf_execute(keys_of(request, connection, CfOperationType::AckDelete), parameters));
  deleter.join();
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // The request is already answered, so the same acknowledgement a second time is refused.
  EXPECT_EQ(sim_->cf_execute(keys_of(request, connection, CfOperationType::AckDelete), parameters).error(),
            kHrInvalidRequest);

  const auto found = sim_->violations();
  // The six refusals are reported in the order they happened.
  ASSERT_EQ(found.size(), 6u);
  EXPECT_THAT(found[0], HasSubstr("StructSize 40"));
  EXPECT_THAT(found[1], HasSubstr("CfExecute(ACK_RENAME) cannot answer NOTIFY_DELETE for top.txt"));
  EXPECT_THAT(found[2], HasSubstr("request key"));
  EXPECT_EQ(found[3], "CfExecute(ACK_DELETE) with unknown transfer key 999999");
  EXPECT_EQ(found[4], "progress report with unknown transfer key 999999");
  EXPECT_THAT(found[5], HasSubstr("CfExecute(ACK_DELETE) answers NOTIFY_DELETE for top.txt"));
  EXPECT_THAT(found[5], HasSubstr("a second time"));
  sim_->clear_violations();
}

TEST_F(ShellTest, BytesOutsideTheRequestOrAnsweredTwiceAreRefused) {
  provider_->silent = {CfCallbackType::FetchData};
  std::optional<ShellResult<std::string>> read;
  std::thread reader([&] { read = shell_->read("Docs/a.txt", 0, 10); });
  ASSERT_TRUE(provider_->wait_for(CfCallbackType::FetchData, 1, 10s));
  const auto request = provider_->received(CfCallbackType::FetchData).at(0);
  const CfOperationInfo info = keys_of(request, provider_->connection_key(), CfOperationType::TransferData);
  auto transfer = [&](int64_t offset, int64_t length) {
    auto parameters = answer_parameters();
    parameters.transfer_data.buffer = kA.data() + offset;
    parameters.transfer_data.offset = offset;
    parameters.transfer_data.length = length;
    return sim_->cf_execute(info, parameters);
  };
  // 8192 + 4096 = 12,288 runs past the file's 10,000 bytes, so the transfer is refused as an
  // invalid argument.
  EXPECT_EQ(transfer(8192, 4096).error(), kHrInvalidArgument);  // past the end of the file
  EXPECT_TRUE(transfer(0, 4096));
  // Bytes 4000 to 4096 were already transferred, so this overlap is refused as an invalid request.
  EXPECT_EQ(transfer(4000, 1000).error(), kHrInvalidRequest);  // bytes 4000..4096 again
  // This transfer fills the rest, [4096, 10,000), and completes the request.
  EXPECT_TRUE(transfer(4096, 10'000 - 4096));
  reader.join();
  ASSERT_TRUE(read);
  // The read still returns only the 10 bytes it asked for.
  EXPECT_EQ(*read, kA.substr(0, 10));
  const auto found = sim_->violations();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_THAT(found[0], HasSubstr("bytes [8192, 12288) lies outside what FETCH_DATA for Docs/a.txt"));
  EXPECT_THAT(found[1], HasSubstr("bytes [4000, 5000) answers bytes of FETCH_DATA for Docs/a.txt"));
  sim_->clear_violations();
}

// As the provider hands the bytes over: each piece, then its progress.
TEST_F(ShellTest, AReaderIsWokenOnlyByThePieceWithItsBytes) {
  WakeWatchingClock& clock = watching_clock_;
  start(10s, false, &clock);
  // The folders listed first, and every callback of that done: nothing
  // else wakes the reader meanwhile.
  ASSERT_TRUE(shell_->list("Docs"));
  ASSERT_TRUE(sim_->settle(10s));
  // kAt is 131,072, so the required range is [131,072, 135,168).
  constexpr uint64_t kAt = 128 * 1024;
  const CfConnectionKey connection = provider_->connection_key();
  // FETCH_DATA is silenced so the hook below answers in its place.
  provider_->silent = {CfCallbackType::FetchData};
  // The provider sends the rest of the file first, in pieces, none of them
  // with a byte the reader waits for, each followed by a progress report;
  // then the reader's own.
  // It runs on the provider's thread, which may still report progress once
  // the reader is done: it holds nothing of this function's.
  provider_->on_received = [this, connection](const ScriptedProvider::Received& request) {
    if (request.type != CfCallbackType::FetchData) return;
    EXPECT_EQ(request.fetch.required_file_offset, static_cast<int64_t>(kAt));
    EXPECT_EQ(request.fetch.required_length, 4096);
    const CfOperationInfo info = keys_of(request, connection, CfOperationType::TransferData);
    auto transfer = [&](uint64_t offset, uint64_t length) {
      auto parameters = answer_parameters();
      parameters.transfer_data.buffer = kB.data() + offset;
      parameters.transfer_data.offset = static_cast<int64_t>(offset);
      parameters.transfer_data.length = static_cast<int64_t>(length);
      EXPECT_TRUE(sim_->cf_execute(info, parameters));
      EXPECT_TRUE(sim_->cf_report_provider_progress(connection, request.transfer_key,
                                                    static_cast<int64_t>(kB.size()),
                                                    static_cast<int64_t>(offset + length)));
    };
    constexpr uint64_t kPiece = 512;
    // Pieces run from 135,168 to 200,000 in 512-byte steps: 126 full pieces, then a last one of
    // 320 bytes that min cuts at the end of the file.
    for (uint64_t at = kAt + 4096; at < kB.size(); at += kPiece) transfer(at, std::min(kPiece, kB.size() - at));
    // Quiet ends before the reader's own piece, since that piece is meant to wake the reader.
    watching_clock_.end_quiet();
    transfer(kAt, 4096);
  };
  // The quiet stretch starts before the read, so any wake before the reader's piece is recorded.
  // That includes the 10 s answer time running out.
  clock.begin_quiet();
  const auto read = shell_->read("Docs/b.bin", kAt, 10);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, kB.substr(kAt, 10));
  // The 127 earlier pieces and their progress reports must not have woken the reader.
  EXPECT_FALSE(clock.woke_early());
}

}  // namespace
}  // namespace quenzil::cfapi::platform
