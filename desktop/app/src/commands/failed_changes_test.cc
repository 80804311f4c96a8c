/*
 * Tests the failed-change commands on a real engine from the engine fixture, whose store lives in
 * the fixture's folder. install fills an engine's failed list, persists it and publishes it in the
 * AppState. stored drops that engine and loads what a fresh one reads from the store, so
 * assertions see saved state rather than memory. The daemon's wake signal is polled with a zero
 * wait to tell whether a command notified it.
 */
#include "app/src/commands/failed_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/app_state/test_app_state.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::app {
namespace {

// Only the id, the change and the failure time vary; queue time 1000, five attempts, last attempt
// 2000 and the message are fixed so retry's carried-over fields can be checked.
store::FailedMutationRecord failed(std::string id, store::PendingMutation mutation, uint64_t failed_at_ms) {
  store::FailedMutationRecord record;
  record.mutation_id = std::move(id);
  record.queued_at_ms = 1'000;
  record.attempt_count = 5;
  record.last_attempt_at_ms = 2'000;
  record.failed_at_ms = failed_at_ms;
  record.failure_kind = store::FailureKind::Terminal;
  record.mutation = std::move(mutation);
  record.message = "permission denied";
  return record;
}

store::PendingMutation upload(std::string name) {
  store::QueuedUpload queued;
  queued.upload.parent_item_id = "p";
  queued.upload.name = std::move(name);
  queued.upload.mime_type = "text/plain";
  queued.bytes = {'x'};
  queued.chunk_size = 1;
  return queued;
}

class FailedChangesTest : public quenzil::testkit::EngineTest {
 protected:
  // The running session's engine over this test's store, holding `records`.
  void install(std::vector<store::FailedMutationRecord> records) {
    engine::SharedEngine shared(main_engine());
    {
      const auto engine = shared.lock();
      engine->failed_mutations() = std::move(records);
      // A fatal assertion in this helper returns from the helper only, not from the test.
      ASSERT_TRUE(engine->persist_state());
    }
    state_.engine->set(shared);
  }
  // What the store holds, as the next session loads it (once this one let
  // go of the data folder).
  store::LocalSyncState stored() {
    // Dropping the handle also means any later command in the test sees no engine.
    state_.engine->set(std::nullopt);
    return main_engine().state();
  }

  AppState state_ = testkit::test_app_state(clock_, dir_.path());
};

TEST_F(FailedChangesTest, WithoutAnEngineThereIsNothingToListOrChange) {
  EXPECT_EQ(failed_mutation_views_json(list_failed_mutations(state_)).dump(), "[]");
  EXPECT_EQ(retry_failed_mutation(state_, "x").error().message(), "sync engine not running");
  EXPECT_EQ(dismiss_failed_mutation(state_, "x").error().message(), "sync engine not running");
}

TEST_F(FailedChangesTest, EachKindShowsItsNameAndTheTimeInMilliseconds) {
  // 767000 prints without a fraction, 767001 and 767089 with three digits; the delete shows its
  // item id as the name.
  install({failed("m1", upload("a.txt"), 1'741'064'767'000),
           failed("m2", store::CreateFolderInput{"p", "Reports"}, 1'741'064'767'001),
           failed("m3", store::MoveRequest{"i", "p", "b.txt", std::nullopt}, 1'741'064'767'089),
           failed("m4", store::DeleteRequest{"item-9", std::nullopt}, 1'741'064'767'000)});
  EXPECT_EQ(failed_mutation_views_json(list_failed_mutations(state_)).dump(),
            R"([{"mutationId":"m1","fileName":"a.txt","errorMessage":"permission denied","attemptCount":5,)"
            R"("failedAt":"2025-03-04T05:06:07+00:00","kind":"upload"},)"
            R"({"mutationId":"m2","fileName":"Reports","errorMessage":"permission denied","attemptCount":5,)"
            R"("failedAt":"2025-03-04T05:06:07.001+00:00","kind":"create_folder"},)"
            R"({"mutationId":"m3","fileName":"b.txt","errorMessage":"permission denied","attemptCount":5,)"
            R"("failedAt":"2025-03-04T05:06:07.089+00:00","kind":"move"},)"
            R"({"mutationId":"m4","fileName":"item-9","errorMessage":"permission denied","attemptCount":5,)"
            R"("failedAt":"2025-03-04T05:06:07+00:00","kind":"delete"}])");
}

TEST_F(FailedChangesTest, RetryQueuesTheChangeAgainAsItWasAndWakesTheDaemon) {
  install({failed("m1", upload("a.txt"), 5'000), failed("m2", upload("b.txt"), 6'000)});
  // m1 goes back to the queue, m2 stays failed.
  ASSERT_TRUE(retry_failed_mutation(state_, "m1"));
  EXPECT_EQ(state_.daemon_wake->wait_for(clock_, 0), rt::NotifyWait::kNotified);

  const store::LocalSyncState saved = stored();
  ASSERT_EQ(saved.failed_mutations.size(), 1u);
  EXPECT_EQ(saved.failed_mutations[0].mutation_id, "m2");
  ASSERT_EQ(saved.pending_mutations.size(), 1u);
  const store::PendingMutationRecord& again = saved.pending_mutations[0];
  EXPECT_EQ(again.mutation_id, "m1");
  EXPECT_EQ(again.queued_at_ms, 1'000u);
  EXPECT_EQ(again.attempt_count, 5u);
  EXPECT_EQ(again.last_attempt_at_ms, std::optional<uint64_t>(2'000));
  // No next attempt time: the requeued change is due at once.
  EXPECT_EQ(again.next_attempt_at_ms, std::nullopt);
  EXPECT_EQ(again.last_error, std::optional<std::string>("permission denied"));
  EXPECT_EQ(again.mutation, upload("a.txt"));
}

TEST_F(FailedChangesTest, AnUnknownIdChangesNothingYetStillWakesTheDaemon) {
  install({failed("m1", upload("a.txt"), 5'000)});
  // "M1" differs by case and ids compare as bytes, so nothing matches, yet both calls succeed and
  // retry still wakes the daemon.
  ASSERT_TRUE(retry_failed_mutation(state_, "M1"));
  EXPECT_EQ(state_.daemon_wake->wait_for(clock_, 0), rt::NotifyWait::kNotified);
  ASSERT_TRUE(dismiss_failed_mutation(state_, "M1"));
  const store::LocalSyncState saved = stored();
  EXPECT_EQ(saved.failed_mutations.size(), 1u);
  EXPECT_TRUE(saved.pending_mutations.empty());
}

TEST_F(FailedChangesTest, DismissDropsTheRecordForGood) {
  install({failed("m1", upload("a.txt"), 5'000), failed("m2", upload("b.txt"), 6'000)});
  ASSERT_TRUE(dismiss_failed_mutation(state_, "m1"));
  // Dismiss does not notify, so the zero wait times out.
  EXPECT_EQ(state_.daemon_wake->wait_for(clock_, 0), rt::NotifyWait::kTimedOut);
  const store::LocalSyncState saved = stored();
  ASSERT_EQ(saved.failed_mutations.size(), 1u);
  EXPECT_EQ(saved.failed_mutations[0].mutation_id, "m2");
  EXPECT_TRUE(saved.pending_mutations.empty());
}

TEST_F(FailedChangesTest, ASaveThatFailsKeepsTheChangeInMemoryAndWakesNobody) {
  // An engine whose save fails, as the assertions below show.
  engine::SharedEngine shared(failing_engine());
  shared.lock()->failed_mutations() = {failed("m1", upload("a.txt"), 5'000)};
  state_.engine->set(shared);
  const base::Status retried = retry_failed_mutation(state_, "m1");
  ASSERT_FALSE(retried);
  EXPECT_FALSE(retried.error().message().empty());
  // shown() kept only the top message, so no cause is attached.
  EXPECT_EQ(retried.error().cause(), nullptr);
  EXPECT_EQ(state_.daemon_wake->wait_for(clock_, 0), rt::NotifyWait::kTimedOut);
  const auto engine = shared.lock();
  // The move already happened in memory before the failed save: nothing failed, one pending.
  EXPECT_TRUE(engine->failed_mutations().empty());
  EXPECT_EQ(engine->pending_mutations().size(), 1u);
}

}  // namespace
}  // namespace quenzil::app
