/*
 * Tests single-item eviction and the budget sweep against the hydration fixture's server, engine,
 * manifest and filesystem. Helpers hydrate a file from the server and run evict_local_copy or
 * evict_to_budget inside on_clock, since eviction waits out a quiet period on the state's clock.
 * The tests check the result records as JSON, the engine's status and history, the saved manifest,
 * the files on disk, the write-locked paths and the log lines. They cover refusals, a file already
 * gone, a failed manifest save, a missing engine or sign-in, the sweep's order, one quiet period
 * per sweep, and on-demand mode.
 */
#include "app/src/ondemand/eviction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/src/ondemand/hydration.h"
#include "sync-client/src/engine/pull.h"
#include "testing/ondemand/hydration_test_fixture.h"
#include "base/log/log_capture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using store::HydrationStatus;

class EvictionTest : public testkit::HydrationTest {
 protected:
  // A file of `content` on the server, downloaded into the sync folder.
  std::string hydrated(const std::string& name, const std::string& content) {
    const std::string id = put(name, content);
    auto result = on_clock([&] { return hydrate_from_server(state_, id); });
    // A failed hydration is reported without stopping the test, and the id is returned either way.
    EXPECT_TRUE(result) << (result ? "" : base::format_error_chain(result.error()));
    return id;
  }
  base::Result<EvictResult> evict(const std::string& item_id) {
    return on_clock([&] { return evict_local_copy(state_, item_id); });
  }
  base::Result<EvictionSweepResult> sweep(uint64_t budget) {
    return on_clock([&] { return evict_to_budget(state_, budget); });
  }
};

TEST_F(EvictionTest, EvictsASyncedCopyAndForgetsIt) {
  const std::string id = hydrated("report.txt", "quarterly numbers");
  log::LogCapture capture;
  auto result = evict(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  // 17 is the length of "quarterly numbers", taken from the stat of the checked file.
  EXPECT_EQ(evict_result_json(*result).dump(), R"({"itemId":")" + id + R"(","freedBytes":17,"skipped":null})");
  EXPECT_FALSE(std::filesystem::exists(local("Docs/report.txt")));
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Placeholder);
  EXPECT_EQ(record(id).local_size_bytes, 0u);
  // The last history row records hydrated to placeholder with local size 0 and reason 'evict'.
  EXPECT_EQ(history().back(), "'" + id + "' 'hydrated' 'placeholder' 0 'evict'");
  // The saved manifest is empty again, its only entry forgotten.
  EXPECT_EQ(read(manifest_file()), "{\n  \"entries\": {}\n}");
  // The window was closed after its quiet period, so the path is no longer write-locked.
  EXPECT_FALSE(state_.write_locked_paths->contains(local("Docs/report.txt")));
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::hydration"), ElementsAre("evicted Docs/report.txt (17 bytes)"));
}

TEST_F(EvictionTest, CopiesThatCannotBeFetchedAgainOrAreNotOursToFreeAreSkipped) {
  struct Case {
    const char* name;
    std::function<void(const std::string& id, const std::filesystem::path& path)> arrange;
    std::string skipped;
  };
  // Each case sets up one condition that evict_into_window checks before deleting; the expected
  // reason is the one it returns.
  const Case cases[] = {
      {"pinned",
       [this](const std::string& id, const std::filesystem::path&) {
         ASSERT_TRUE(engine_->lock()->set_pinned(id, true));
       },
       "not evictable in state pinned"},
      {"on-demand mode",
       [this](const std::string&, const std::filesystem::path&) {
         // Set after hydration; the loop puts mirror mode back at the start of every case.
         state_.sync_mode->set(SyncMode::kOnDemand);
       },
       std::string(kOnDemandEvictionRefusal)},
      {"edited and not yet seen by the daemon",
       [](const std::string&, const std::filesystem::path& path) { write(path, "an unsaved thought"); },
       "local copy kept: it has local changes that are not synced"},
      {"a folder in the file's place",
       [](const std::string&, const std::filesystem::path& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       "local copy kept: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case hydrates its own file under its own name, so no two cases share an item.
    state_.sync_mode->set(SyncMode::kMirror);
    const std::string name = std::string(c.name) + ".txt";
    const std::string id = hydrated(name, "synced bytes");
    const std::filesystem::path path = local("Docs/" + name);
    c.arrange(id, path);
    const auto status = record(id).hydration_status;

    auto result = evict(id);
    ASSERT_TRUE(result) << base::format_error_chain(result.error());
    // A skipped eviction frees 0 bytes and leaves the file and the status as they were.
    EXPECT_EQ(*result, (EvictResult{.item_id = id, .freed_bytes = 0, .skipped = c.skipped}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(record(id).hydration_status, status);
  }
  EXPECT_EQ(std::string(kOnDemandEvictionRefusal),
            "Windows manages local copies of cloud files \xE2\x80\x94 use \"Free up space\" in File Explorer");
}

TEST_F(EvictionTest, AFileAlreadyGoneStillBecomesAPlaceholder) {
  const std::string id = hydrated("gone.txt", "12345");
  // Deleted without the engine knowing: with no stat, the recorded 5 bytes are reported as freed.
  std::filesystem::remove(local("Docs/gone.txt"));
  auto result = evict(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(result->freed_bytes, 5u);
  EXPECT_FALSE(result->skipped);
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Placeholder);
  EXPECT_FALSE(state_.manifest->lock()->entries.contains("Docs/gone.txt"));
}

TEST_F(EvictionTest, TheManifestEntryGoesEvenWhenTheFileCannotBeWritten) {
  const std::string id = hydrated("kept.txt", "abc");
  // The disk is full by the time the manifest is written.
  fs_.fail_call(quenzil::testkit::FsCall::kWrite, 1, ENOSPC);
  log::LogCapture capture;
  auto result = evict(id);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  // The in-memory entry is gone although the manifest file could not be written.
  EXPECT_FALSE(state_.manifest->lock()->entries.contains("Docs/kept.txt"));
  const auto lines = capture.messages("quenzil_tauri_lib::hydration");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("evict: manifest save failed: ")) << lines.front();
}

TEST_F(EvictionTest, UnknownItemsAndMissingEnginesFail) {
  // Each step removes one more prerequisite, and the error names the first missing in the order
  // sign-in, engine, item: signed out wins even with no engine.
  auto unknown = evict("nobody");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown item nobody");
  state_.engine->set(std::nullopt);
  auto no_engine = evict("nobody");
  ASSERT_FALSE(no_engine);
  EXPECT_EQ(no_engine.error().message(), "engine not started");
  state_.auth_config->set(std::nullopt);
  auto signed_out = evict("nobody");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), "not signed in");
}

// Copies of 300, 300 and 400 bytes, opened in that order: 1,000 bytes.
TEST_F(EvictionTest, ASweepFreesTheLeastRecentlyOpenedCopiesUntilTheBudgetHolds) {
  struct Case { uint64_t budget; const char* want; std::vector<bool> left; };
  // With 650 two copies still go, since after one only 700 bytes remain and that is over budget;
  // 1000 already fits; 250 takes all three, since 400 alone exceeds it.
  const Case cases[] = {
      {600, R"({"evictedCount":2,"freedBytes":600,"remainingBytes":400})", {false, false, true}},
      {650, R"({"evictedCount":2,"freedBytes":600,"remainingBytes":400})", {false, false, true}},
      {1000, R"({"evictedCount":0,"freedBytes":0,"remainingBytes":1000})", {true, true, true}},
      {250, R"({"evictedCount":3,"freedBytes":1000,"remainingBytes":0})", {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    // The budget prefixes every name so each case's files are new items.
    const std::string prefix = std::to_string(c.budget) + "-";
    hydrated(prefix + "first", std::string(300, '1'));
    hydrated(prefix + "second", std::string(300, '2'));
    hydrated(prefix + "third", std::string(400, '3'));
    auto result = sweep(c.budget);
    ASSERT_TRUE(result) << base::format_error_chain(result.error());
    EXPECT_EQ(eviction_sweep_result_json(*result).dump(), c.want);
    const std::vector<bool> left = {std::filesystem::exists(local("Docs/" + prefix + "first")),
                                    std::filesystem::exists(local("Docs/" + prefix + "second")),
                                    std::filesystem::exists(local("Docs/" + prefix + "third"))};
    EXPECT_EQ(left, c.left);
    // Start the next case from an empty folder.
    for (const char* name : {"first", "second", "third"}) {
      const auto item = drive().item_at_path("/Docs/" + prefix + name);
      // Leftover copies are evicted, ignoring any failure, so the next case's totals hold only its
      // own three files.
      if (item) base::ignore_result(evict(item->item_id));
    }
  }
}

TEST_F(EvictionTest, ASweepWaitsOneQuietPeriodForAllItsEvictions) {
  for (int i = 0; i < 5; ++i) hydrated("copy-" + std::to_string(i), std::string(100, 'c'));
  const uint64_t before = clock_.now_ms();
  // A budget of 1 byte leaves every copy with bytes a candidate.
  auto result = sweep(1);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  EXPECT_EQ(result->evicted_count, 5u);
  // Five evictions move the clock exactly one quiet period, not five.
  EXPECT_EQ(clock_.now_ms() - before, kOwnWriteQuietMs);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(state_.write_locked_paths->contains(local("Docs/copy-" + std::to_string(i))));
  }
}

TEST_F(EvictionTest, AfterAMirrorPullOnlyCopiesThatHoldBytesAreSwept) {
  const std::string kept = hydrated("downloaded.txt", std::string(300, 'd'));
  // Listed on the server only, never downloaded.
  for (int i = 0; i < 20; ++i) put("listed-" + std::to_string(i), "never downloaded");
  // A pull records every new entry hydrated, with no local bytes.
  ASSERT_TRUE(engine::pull_changes(*engine_->lock()));
  size_t without_bytes = 0;
  for (const auto& [id, entry] : engine_->lock()->state().items) {
    if (entry.hydration_status == HydrationStatus::Hydrated && entry.local_size_bytes == 0) ++without_bytes;
  }
  // At least 20 records claim Hydrated with 0 local bytes.
  ASSERT_GE(without_bytes, 20u);
  auto result = sweep(1);
  ASSERT_TRUE(result) << base::format_error_chain(result.error());
  // Only the downloaded copy is evicted and freed; the zero-byte records add nothing, and no bytes
  // stay local.
  EXPECT_EQ(eviction_sweep_result_json(*result).dump(),
            R"({"evictedCount":1,"freedBytes":300,"remainingBytes":0})");
  EXPECT_EQ(record(kept).hydration_status, HydrationStatus::Placeholder);
}

TEST_F(EvictionTest, ABudgetOfZeroDoesNothingEvenWithoutAnEngine) {
  state_.engine->set(std::nullopt);
  auto result = sweep(0);
  ASSERT_TRUE(result);
  // An empty result, with zero counts and zero remaining bytes, and no engine lookup.
  EXPECT_EQ(*result, EvictionSweepResult{});
}

TEST_F(EvictionTest, InOnDemandModeASweepEvictsNothingAndSaysNothing) {
  hydrated("a", std::string(300, 'a'));
  hydrated("b", std::string(300, 'b'));
  state_.sync_mode->set(SyncMode::kOnDemand);
  log::LogCapture capture;
  auto result = sweep(100);
  ASSERT_TRUE(result);
  // No warning and a count of 0 show that each file-service result came back skipped; the 600
  // remaining bytes are read from the store after the loop.
  EXPECT_EQ(result->evicted_count, 0u);
  EXPECT_EQ(result->remaining_bytes, 600u);
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::hydration"), IsEmpty());
  EXPECT_TRUE(std::filesystem::exists(local("Docs/a")));
}

TEST_F(EvictionTest, AnEditedFileIsNeverEvictedByASweep) {
  const std::string id = hydrated("draft.txt", std::string(500, 'd'));
  // Same length, different bytes: the check refuses the copy as locally changed, so even a budget
  // of 1 byte leaves it.
  write(local("Docs/draft.txt"), std::string(500, 'e'));
  auto result = sweep(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->evicted_count, 0u);
  EXPECT_EQ(read(local("Docs/draft.txt")), std::string(500, 'e'));
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Hydrated);
}

}  // namespace
}  // namespace quenzil::app
