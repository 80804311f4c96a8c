/*
 * Tests how the registry and its handles behave: ids, entry contents, done-byte updates, and how
 * ending, moving and assigning a handle remove entries. The last test runs updates from several
 * threads against a concurrent reader.
 */
#include "sync-client/src/engine/transfers.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace quenzil::engine {
namespace {

TEST(Transfers, BeginRegistersTheEntryWithNoBytesDone) {
  auto transfers = std::make_shared<Transfers>();
  TransferHandle handle =
      begin_transfer(transfers, "report.pdf", 1200, TransferDirection::Upload, "Team/Docs");

  // A fresh registry hands out 0 first, so the entry is found under id 0.
  EXPECT_EQ(handle.id(), 0u);
  const TransferProgress want{.name = "report.pdf",
                              .detail = "Team/Docs",
                              .done_bytes = 0,
                              .total_bytes = 1200,
                              .direction = TransferDirection::Upload};
  EXPECT_EQ(transfers->find(0), want);
  EXPECT_EQ(transfers->snapshot().size(), 1u);
}

TEST(Transfers, IdsCountUpPerRegistryAndAreNeverReused) {
  auto first = std::make_shared<Transfers>();
  auto second = std::make_shared<Transfers>();
  TransferHandle a = begin_transfer(first, "a", 1, TransferDirection::Upload);
  TransferHandle b = begin_transfer(first, "b", 2, TransferDirection::Download);
  // Ending b removes entry 1, but c still gets 2: the counter does not step back.
  b.end();
  TransferHandle c = begin_transfer(first, "c", 3, TransferDirection::Upload);
  TransferHandle other = begin_transfer(second, "x", 4, TransferDirection::Upload);

  EXPECT_EQ(a.id(), 0u);
  EXPECT_EQ(b.id(), 1u);
  EXPECT_EQ(c.id(), 2u);
  EXPECT_EQ(other.id(), 0u);  // another registry counts on its own
  const auto entries = first->snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at(0).name, "a");
  EXPECT_EQ(entries.at(2).name, "c");
  // begin_transfer's detail defaults to none, and the entry keeps it that way.
  EXPECT_EQ(entries.at(2).detail, std::nullopt);
}

TEST(Transfers, DoneBytesFollowUpdatesUntilTheTransferEnds) {
  auto transfers = std::make_shared<Transfers>();
  TransferHandle handle = begin_transfer(transfers, "f", 100, TransferDirection::Download);
  handle.set_done_bytes(40);
  EXPECT_EQ(transfers->find(handle.id())->done_bytes, 40u);

  const uint64_t id = handle.id();
  end_transfer(handle);
  // end_transfer removes the entry right away, before the handle is destroyed.
  EXPECT_EQ(transfers->find(id), std::nullopt);
  // Updates and ends after the end change nothing, and do not fail.
  handle.set_done_bytes(90);
  transfers->set_done_bytes(id, 90);
  end_transfer(handle);
  EXPECT_TRUE(transfers->snapshot().empty());
}

TEST(Transfers, DroppingTheHandleEndsTheTransfer) {
  auto transfers = std::make_shared<Transfers>();
  {
    TransferHandle handle = begin_transfer(transfers, "f", 10, TransferDirection::Upload);
    // Moving leaves one live entry: only the moved-to handle owns it, and the emptied source
    // removes nothing when it goes out of scope.
    TransferHandle moved = std::move(handle);
    EXPECT_EQ(transfers->snapshot().size(), 1u);  // the move keeps it running
  }
  EXPECT_TRUE(transfers->snapshot().empty());
}

TEST(Transfers, AssigningOverAHandleEndsTheTransferItHeld) {
  auto transfers = std::make_shared<Transfers>();
  TransferHandle kept = begin_transfer(transfers, "old", 10, TransferDirection::Upload);
  // The temporary holds id 1 for "new". Move assignment first ends id 0, the "old" entry, then
  // takes id 1.
  kept = begin_transfer(transfers, "new", 20, TransferDirection::Upload);
  const auto entries = transfers->snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->second.name, "new");
  EXPECT_EQ(kept.id(), 1u);
}

// Each thread owns one entry and reads back exactly what it last set, so updates from other
// threads never touch it. The main thread's snapshots must each be internally consistent, never
// showing done above total.
TEST(Transfers, UpdatesFromSeveralThreadsWhileTheTrayReads) {
  auto transfers = std::make_shared<Transfers>();
  constexpr int kThreads = 4;
  constexpr uint64_t kSteps = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&transfers] {
      TransferHandle handle = begin_transfer(transfers, "f", kSteps, TransferDirection::Upload);
      for (uint64_t done = 1; done <= kSteps; ++done) {
        handle.set_done_bytes(done);
        const auto mine = transfers->find(handle.id());
        // An ASSERT inside the lambda returns from the lambda only, ending that thread's loop
        // while the test records the failure.
        ASSERT_TRUE(mine);
        ASSERT_EQ(mine->done_bytes, done);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    for (const auto& [id, progress] : transfers->snapshot()) {
      EXPECT_LE(progress.done_bytes, progress.total_bytes);
    }
  }
  for (auto& thread : threads) thread.join();
  // Each thread's handle was destroyed when its lambda returned, so joining all threads leaves no
  // entries.
  EXPECT_TRUE(transfers->snapshot().empty());
}

}  // namespace
}  // namespace quenzil::engine
