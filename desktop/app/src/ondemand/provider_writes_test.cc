/*
 * Tests record_provider_write on the on-demand fixture: each test attaches the shell's handle (or,
 * in the last test, first leaves it out), records failures, plain successes or conflicted copies
 * under operation keys, and then checks the activity log through entries() and the payloads sent
 * on "sync:activity". The keys that are still failing live in state_.failing_provider_writes,
 * which the tests lock and read to see what is remembered. Keys take the form "item:42" and
 * "create:Team/x.txt".
 */
#include "app/src/ondemand/provider_writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/ondemand/placement_rules.h"
#include "testing/ondemand/ondemand_test_fixture.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProviderWritesTest : public testkit::OnDemandTest {
 protected:
  // The entries of the activity log, oldest first, as "kind fileName [detail]".
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    // recent() lists the newest entry first, so inserting each line at the front gives oldest
    // first; 500 is far more entries than any test writes.
    for (const ActivityEvent& event : state_.activity_log->recent(500)) {
      std::string line = std::string(activity_kind_to_str(event.kind)) + " " + event.file_name;
      if (event.detail) line += " [" + *event.detail + "]";
      out.insert(out.begin(), line);
    }
    return out;
  }
};

// Three failures under one key give one entry and one payload, because only the first failure of a
// failing key is reported.
TEST_F(ProviderWritesTest, TheFirstFailureOfAnOperationIsReportedUntilItSucceeds) {
  attach_handle();
  const std::string key = item_operation_key("42");
  for (int attempt = 0; attempt < 3; ++attempt) {
    record_provider_write("a.txt", state_, key, "delete_item failed: connection refused", false);
  }
  EXPECT_THAT(entries(), ElementsAre("sync_error a.txt"));
  EXPECT_EQ(handle_->payloads("sync:activity").size(), 1u);

  // An upload of the same item succeeds: the next failure reports again.
  record_provider_write("a.txt", state_, key, std::nullopt, false);
  // A success under the key removes it from the failing set, so the next failure counts as a first
  // one again.
  EXPECT_THAT(*state_.failing_provider_writes->lock(), IsEmpty());
  record_provider_write("a.txt", state_, key, "engine not started", false);
  EXPECT_THAT(entries(), ElementsAre("sync_error a.txt", "sync_error a.txt"));
}

// The detail shown is the message inside the server's status text, with its escaped quotes undone
// (\"ann\" becomes "ann"). The workspace refusal text passes through unchanged, and "engine not
// started" gives no detail at all.
TEST_F(ProviderWritesTest, TheEntryCarriesTheMessageTheUserCanActOnAndNotTheRawError) {
  attach_handle();
  record_provider_write(
      "x.txt", state_, item_operation_key("1"),
      "delete_item failed: status: FailedPrecondition, message: \"Item is locked by \\\"ann\\\"\", details: []",
      false);
  record_provider_write("y.txt", state_, create_operation_key("Team/y.txt"),
                        "create_item failed: " + std::string(kWorkspaceFileText), false);
  record_provider_write("z.txt", state_, item_operation_key("2"), "engine not started", false);
  EXPECT_THAT(entries(), ElementsAre("sync_error x.txt [Item is locked by \"ann\"]",
                                     "sync_error y.txt [" + std::string(kWorkspaceFileText) + "]",
                                     "sync_error z.txt"));
  const auto sent = handle_->payloads("sync:activity");
  ASSERT_EQ(sent.size(), 3u);
  // An entry without a detail leaves the "detail" field out of the payload entirely; the field is
  // not sent as null.
  EXPECT_FALSE(sent[2].contains("detail"));
  EXPECT_EQ(sent[0].at("isMine"), false);
}

TEST_F(ProviderWritesTest, ConflictedCopiesAreReportedEveryTimeAndPlainSuccessesNever) {
  attach_handle();
  record_provider_write("plain.txt", state_, item_operation_key("1"), std::nullopt, false);
  EXPECT_THAT(entries(), IsEmpty());
  record_provider_write("c.txt", state_, item_operation_key("2"), std::nullopt, true);
  record_provider_write("c.txt", state_, item_operation_key("2"), std::nullopt, true);
  EXPECT_THAT(entries(), ElementsAre("conflict_detected c.txt", "conflict_detected c.txt"));
}

// A creation key and an item key are tracked apart even for the same file name, so each reports
// its own first failure.
TEST_F(ProviderWritesTest, KeysAreTrackedApartAndConcurrentFailuresReportOnce) {
  attach_handle();
  record_provider_write("x.txt", state_, create_operation_key("Team/x.txt"), "boom", false);
  record_provider_write("x.txt", state_, item_operation_key("42"), "boom", false);
  EXPECT_THAT(*state_.failing_provider_writes->lock(), ElementsAre("create:Team/x.txt", "item:42"));

  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads fail under "item:7" at the same time. Checking and marking the key happen
    // together, so exactly one of them reports.
    threads.emplace_back([&] { record_provider_write("same.txt", state_, "item:7", "boom", false); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(entries(), ElementsAre("sync_error x.txt", "sync_error x.txt", "sync_error same.txt"));
}

// Before attach_handle nothing is kept in the failing set, so the first failure after the handle
// arrives is still reported.
TEST_F(ProviderWritesTest, NothingIsRecordedOrRememberedBeforeTheShellsHandleIsThere) {
  record_provider_write("a.txt", state_, item_operation_key("1"), "boom", false);
  EXPECT_THAT(*state_.failing_provider_writes->lock(), IsEmpty());
  EXPECT_THAT(entries(), IsEmpty());
  attach_handle();
  record_provider_write("a.txt", state_, item_operation_key("1"), "boom", false);
  EXPECT_THAT(entries(), ElementsAre("sync_error a.txt"));
}

}  // namespace
}  // namespace quenzil::app
