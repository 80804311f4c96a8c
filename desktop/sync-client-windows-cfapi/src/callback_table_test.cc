/*
 * Tests the callback table and its handlers against the simulated service with a running provider.
 * Setup puts one folder holding one 8192-byte file in the scripted backend, lists the folder and
 * waits until the provider is quiet. It then records how many backend calls and simulator log
 * entries exist, so each test counts only what its own injected callbacks caused. Injected
 * callbacks can drop the context, null either record or replace paths. Tests check the answers the
 * simulator logged and that the backend saw no new calls.
 */
#include "sync-client-windows-cfapi/src/callback_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/running_provider_fixture.h"

namespace quenzil::cfapi {
namespace {

using platform::CfCallbackType;
using platform::CfOperationType;
using platform::SimLogEntry;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The None entry, and only that one, has a null handler.
TEST(CallbackTable, RegistersTheElevenCallbacksInOrderAndEndsWithNone) {
  const auto table = callback_table();
  std::vector<CfCallbackType> types;
  for (const auto& registration : table) {
    types.push_back(registration.type);
    EXPECT_EQ(registration.callback == nullptr, registration.type == CfCallbackType::None);
  }
  EXPECT_THAT(types, ElementsAre(CfCallbackType::FetchData, CfCallbackType::CancelFetchData,
                                 CfCallbackType::FetchPlaceholders, CfCallbackType::CancelFetchPlaceholders,
                                 CfCallbackType::NotifyDehydrate, CfCallbackType::NotifyDehydrateCompletion,
                                 CfCallbackType::NotifyFileCloseCompletion,
                                 CfCallbackType::NotifyDelete, CfCallbackType::NotifyDeleteCompletion,
                                 CfCallbackType::NotifyRename, CfCallbackType::NotifyRenameCompletion,
                                 CfCallbackType::None));
}

class CallbackTest : public testkit::RunningProviderFixture {
 protected:
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.txt", std::string(8192, 'a'), "r7");
    start_provider();
    // Listing Docs and waiting for quiet before the baselines are taken keeps setup's own answers
    // and backend calls out of every count.
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
    backend_calls_ = backend_->calls().size();
    first_ = sim_.log().size();
  }

  // A failed injection or a provider that does not go quiet fails the test. The helper then
  // returns a default outcome so the caller can continue.
  platform::InjectedOutcome inject(platform::InjectedCallback callback) {
    auto outcome = shell_.inject(callback);
    EXPECT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(quiesce());
    return outcome.value_or(platform::InjectedOutcome{});
  }

  // Only Execute entries since first_ count as answers; other kinds of simulator log entry are
  // skipped.
  std::vector<SimLogEntry> executes() const {
    std::vector<SimLogEntry> out;
    for (const SimLogEntry& e : sim_.log_since(first_)) {
      if (e.kind == SimLogEntry::Kind::Execute) out.push_back(e);
    }
    return out;
  }

  std::size_t backend_calls_ = 0;
  std::size_t first_ = 0;
};

// Each case resets first_, so exactly one answer is expected per callback. other_path gives the
// rename a target to decode.
TEST_F(CallbackTest, WithoutItsContextEachCallbackGivesTheAnswerThatKeepsTheFileManagerGoing) {
  struct Case {
    CfCallbackType type;
    CfOperationType answer;
    platform::NtStatus status;
  };
  const Case cases[] = {
      {CfCallbackType::NotifyDelete, CfOperationType::AckDelete, platform::kStatusSuccess},
      {CfCallbackType::NotifyRename, CfOperationType::AckRename, platform::kStatusSuccess},
      {CfCallbackType::NotifyDehydrate, CfOperationType::AckDehydrate, platform::kStatusRefused},
      {CfCallbackType::FetchPlaceholders, CfOperationType::TransferPlaceholders, platform::kStatusTransferFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::callback_type_name(c.type));
    first_ = sim_.log().size();
    platform::InjectedCallback callback;
    callback.type = c.type;
    // A listing names the folder; the other cases name the file.
    callback.path = c.type == CfCallbackType::FetchPlaceholders ? "Docs" : "Docs/a.txt";
    callback.no_context = true;
    callback.other_path = u"\\elsewhere\\a.txt";
    const auto outcome = inject(callback);
    EXPECT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.status, c.status);
    const auto answers = executes();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].operation, c.answer);
    EXPECT_EQ(answers[0].completion_status, c.status);
  }
  // None of the contextless answers reached the backend.
  EXPECT_EQ(backend_->calls().size(), backend_calls_);
}

// The required 100 bytes at 100 lie inside an optional 0..4096, yet the failure names offset 100
// and length 100.
TEST_F(CallbackTest, AFetchWithoutItsContextFailsItsRequiredRangeNotTheOptionalOne) {
  log::LogCapture capture;
  platform::InjectedCallback callback;
  callback.type = CfCallbackType::FetchData;
  callback.path = "Docs/a.txt";
  callback.no_context = true;
  callback.fetch_data = {0, 100, 100, 0, 4096};
  const auto outcome = inject(callback);
  EXPECT_TRUE(outcome.answered);
  const auto answers = executes();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].offset, 100);
  EXPECT_EQ(answers[0].length, 100);
  EXPECT_EQ(answers[0].completion_status, platform::kStatusTransferFailed);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("FETCH_DATA with no provider context — failing the fetch")));
  EXPECT_EQ(backend_->calls().size(), backend_calls_);
}

// Notifications and cancels without a context produce no answer and no backend call.
TEST_F(CallbackTest, NotificationsWithoutTheirContextAreDropped) {
  for (const CfCallbackType type : {CfCallbackType::NotifyFileCloseCompletion, CfCallbackType::NotifyDeleteCompletion,
                                    CfCallbackType::NotifyRenameCompletion, CfCallbackType::CancelFetchData,
                                    CfCallbackType::CancelFetchPlaceholders}) {
    SCOPED_TRACE(platform::callback_type_name(type));
    platform::InjectedCallback callback;
    callback.type = type;
    callback.path = "Docs/a.txt";
    callback.no_context = true;
    inject(callback);
  }
  EXPECT_THAT(executes(), IsEmpty());
  EXPECT_EQ(backend_->calls().size(), backend_calls_);
}

// Each of the two FetchData cases logs the null-record error once, for a count of two. The other
// handlers return before logging anything, so no NOTIFY_ line appears.
TEST_F(CallbackTest, NullRecordsAreNeitherDecodedNorAnswered) {
  log::LogCapture capture;
  struct Case {
    CfCallbackType type;
    bool null_info;
    bool null_parameters;
  };
  const Case cases[] = {
      {CfCallbackType::FetchData, true, false},
      {CfCallbackType::FetchData, false, true},
      {CfCallbackType::NotifyRename, false, true},
      {CfCallbackType::NotifyDelete, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::callback_type_name(c.type));
    platform::InjectedCallback callback;
    callback.type = c.type;
    callback.path = "Docs/a.txt";
    callback.null_info = c.null_info;
    callback.null_parameters = c.null_parameters;
    callback.fetch_data = {0, 0, 100, 0, 0};
    // Nothing can answer them: the service is not to wait for an answer.
    callback.expect_answer = false;
    inject(callback);
  }
  EXPECT_THAT(executes(), IsEmpty());
  EXPECT_EQ(backend_->calls().size(), backend_calls_);
  const auto errors = capture.messages(kProviderLog);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "FETCH_DATA with null callback structs — cannot even fail it cleanly"),
            2);
  for (const std::string& line : errors) EXPECT_FALSE(line.starts_with("NOTIFY_"));
}

// With null parameters the completion has no source, yet its task still looks up the new path in
// the backend.
TEST_F(CallbackTest, ARenameCompletionWithoutParametersStillRunsWithoutASource) {
  platform::InjectedCallback callback;
  callback.type = CfCallbackType::NotifyRenameCompletion;
  callback.path = "Docs/a.txt";
  callback.null_parameters = true;
  inject(callback);
  // The task ran: it looked the new path up.
  EXPECT_THAT(backend_->calls("lookup_item"), Contains(::testing::Field(&testkit::ScriptedBackend::Call::path,
                                                                        std::string("/Docs/a.txt"))));
}

// The cancel is logged with the path relative to the root. A full read of all 8192 bytes
// afterwards still returns the file.
TEST_F(CallbackTest, ACancelledFetchIsOnlyLoggedAndTheFetchRunsToItsEnd) {
  log::LogCapture capture;
  platform::InjectedCallback cancel;
  cancel.type = CfCallbackType::CancelFetchData;
  cancel.path = "Docs/a.txt";
  inject(cancel);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("fetch cancelled by the OS for /Docs/a.txt")));
  const auto read = shell_.read("Docs/a.txt", 0, 8192);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, std::string(8192, 'a'));
}

// Delete and rename are each sent once for the root itself and once for a path outside it. Each
// time the item path is absent, the log shows <unknown>, the answer is success and the backend
// gets no call.
TEST_F(CallbackTest, DeletesAndRenamesOfTheRootOrOutsideItReachTheirTaskWithNoPathAndGoAhead) {
  log::LogCapture capture;
  for (const CfCallbackType type : {CfCallbackType::NotifyDelete, CfCallbackType::NotifyRename}) {
    for (const std::u16string& path : {platform::platform_form(root(), ""), std::u16string(u"\\elsewhere\\x.txt")}) {
      first_ = sim_.log().size();
      platform::InjectedCallback callback;
      callback.type = type;
      callback.path = "Docs/a.txt";
      callback.normalized_path = path;
      // The target lies inside the root, so it classifies as a move to /Docs/b.txt even though
      // there is no source path.
      callback.other_path = platform::platform_form(root(), "Docs/b.txt");
      const auto outcome = inject(callback);
      EXPECT_TRUE(outcome.answered);
      EXPECT_EQ(outcome.status, platform::kStatusSuccess);
    }
  }
  EXPECT_EQ(backend_->calls().size(), backend_calls_);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("NOTIFY_DELETE for <unknown>")));
  EXPECT_THAT(capture.messages(kProviderLog),
              Contains(std::string("NOTIFY_RENAME from <unknown> (Move { to: \"/Docs/b.txt\" })")));
}

}  // namespace
}  // namespace quenzil::cfapi
