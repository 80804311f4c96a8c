#include "app/src/ondemand/local_copy_marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/ondemand/cfapi_backend.h"
#include "app/src/state_services/item_index_services.h"
#include "sync-client/src/engine/pull.h"
#include "sync-client/src/engine/shared_engine.h"
#include "testing/ondemand/hydration_test_fixture.h"

namespace quenzil::app {
namespace {

using store::HydrationStatus;

class LocalCopyMarksTest : public testkit::HydrationTest {
 protected:
  // A file of 100 bytes on the server, in the engine with `status` and
  // `local` bytes, and in the index; its item id.
  std::string file(const std::string& name, HydrationStatus status, uint64_t local) {
    const std::string id = put(name, std::string(100, 'x'));
    const auto engine = engine_->lock();
    EXPECT_TRUE(engine::pull_changes(*engine));
    EXPECT_TRUE(engine->set_hydration_status(id, status, local, 0, "test"));
    rebuild_item_index(state_, engine->state().items);
    return id;
  }

  bool indexed_as_local(const std::string& item_id) {
    const std::optional<IndexedItem> indexed = find_item_by_id(state_, item_id);
    return indexed && indexed->has_local_copy;
  }
};

TEST_F(LocalCopyMarksTest, ReadBytesMakeACopyPartlyThenWhollyLocalAndLeaveOtherStatesAlone) {
  struct Case {
    const char* name;
    HydrationStatus status;
    uint64_t local;
    std::vector<uint64_t> reads;
    HydrationStatus want;
    uint64_t want_local;
  };
  const Case cases[] = {
      {"cloud-only, read in part", HydrationStatus::Placeholder, 0, {10}, HydrationStatus::Partial, 10},
      {"cloud-only, read whole", HydrationStatus::Placeholder, 0, {60, 40}, HydrationStatus::Hydrated, 100},
      {"partial, read to the end", HydrationStatus::Partial, 30, {70}, HydrationStatus::Hydrated, 100},
      {"recorded whole without bytes", HydrationStatus::Hydrated, 0, {20}, HydrationStatus::Partial, 20},
      {"whole, given back and read again", HydrationStatus::Hydrated, 100, {100}, HydrationStatus::Hydrated, 100},
      {"pinned", HydrationStatus::Pinned, 100, {10}, HydrationStatus::Pinned, 100},
      {"fetched by the interface", HydrationStatus::Hydrating, 0, {10}, HydrationStatus::Hydrating, 0},
      {"holding an edit", HydrationStatus::Dirty, 100, {10}, HydrationStatus::Dirty, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = file(std::string(c.name) + ".txt", c.status, c.local);
    clock_.advance(1000);
    LocalCopyMarks marks(state_);
    {
      // While the engine is busy the index knows at once: the file may be
      // given back.
      const auto held = engine_->lock();
      for (const uint64_t read : c.reads) marks.record(id, 100, read);
      EXPECT_TRUE(indexed_as_local(id));
    }
    marks.flush();
    const store::LocalItemState item = record(id);
    EXPECT_EQ(item.hydration_status, c.want);
    EXPECT_EQ(item.local_size_bytes, c.want_local);
    if (c.want != c.status || c.want_local != c.local) EXPECT_EQ(item.last_accessed_at_ms, clock_.now_ms());
    // Then the index follows the status: only a copy that may go is offered.
    EXPECT_EQ(indexed_as_local(id), c.want == HydrationStatus::Partial || c.want == HydrationStatus::Hydrated);
  }
}

TEST_F(LocalCopyMarksTest, AReadNeverWaitsForTheMainEngineAndIsRecordedWhenItIsFree) {
  const std::string id = file("report.txt", HydrationStatus::Placeholder, 0);
  LocalCopyMarks marks(state_);
  {
    // A sync pass holds the engine: the read goes on, the index knows.
    const auto held = engine_->lock();
    marks.record(id, 100, 40);
    EXPECT_TRUE(indexed_as_local(id));
    EXPECT_EQ(held->state().items.at(id).hydration_status, HydrationStatus::Placeholder);
  }
  // Once the engine is free, the pool's task records the copy.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (record(id).hydration_status != HydrationStatus::Partial && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Partial);
  EXPECT_EQ(record(id).local_size_bytes, 40u);
}

// The backend's reads make the copy local in the index at once, and in the
// item's status once the session reads on or closes: the status is written
// after the bytes went on their way to the program, not before.
TEST_F(LocalCopyMarksTest, ABackendReadIsCountedOnceItsSessionReadsOnOrCloses) {
  const std::string id = file("read.txt", HydrationStatus::Placeholder, 0);
  const std::string revision = record(id).revision_id.str();
  CfApiBackend backend(state_, engine::SharedEngine(memory_engine()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // At least `bytes` written; the write the next read hands on may find
  // that read's bytes noted too, when its task starts late.
  const auto await_local = [&](uint64_t bytes) {
    while (record(id).local_size_bytes < bytes && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(record(id).hydration_status, HydrationStatus::Partial);
    EXPECT_GE(record(id).local_size_bytes, bytes);
  };

  auto session = backend.open_read(id, revision);
  ASSERT_TRUE(session) << base::format_error_chain(session.error());
  auto first = backend.read_range(*session, 0, 40);
  ASSERT_TRUE(first) << base::format_error_chain(first.error());
  EXPECT_EQ(first->size(), 40u);
  EXPECT_TRUE(indexed_as_local(id));
  // Nothing is written while the bytes are on their way to the program.
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Placeholder);
  EXPECT_EQ(record(id).local_size_bytes, 0u);
  // The next read counts the first one's bytes.
  auto second = backend.read_range(*session, 40, 30);
  ASSERT_TRUE(second) << base::format_error_chain(second.error());
  await_local(40);
  // The close counts the last read's.
  ASSERT_TRUE(backend.close_read(*session, "completed"));
  await_local(70);
  EXPECT_EQ(record(id).local_size_bytes, 70u);
}

TEST_F(LocalCopyMarksTest, NothingIsRecordedForAnEmptyReadOrWithoutAnEngine) {
  const std::string id = file("empty.txt", HydrationStatus::Placeholder, 0);
  LocalCopyMarks marks(state_);
  marks.record(id, 100, 0);
  marks.flush();
  EXPECT_FALSE(indexed_as_local(id));
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Placeholder);

  state_.engine->set(std::nullopt);
  marks.record(id, 100, 10);
  marks.flush();
  EXPECT_EQ(record(id).hydration_status, HydrationStatus::Placeholder);
}

}  // namespace
}  // namespace quenzil::app
