#include "sync-client/src/engine/shared_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "base/rt/cancel.h"
#include "testing/engine/engine_test_fixture.h"

namespace quenzil::engine {
namespace {

using testkit::EngineTest;
using testkit::SyncMethod;

class SharedEngineTest : public EngineTest {
 protected:
  // One GetItem call made through the guard's engine.
  static base::Result<protocol::CallResponse<protocol::GetItemResponse>> get_item(
      SharedEngine::Guard& guard) {
    QZ_TRY(auto request, guard->authorized(protocol::GetItemRequest{
                                 .context = guard->config().context, .item_id = "missing"}));
    return guard->client().get_item(std::move(request));
  }

  static int status_code(const base::Error& error) {
    return error.grpc_status() ? error.grpc_status()->code : -1;
  }
};

TEST_F(SharedEngineTest, ALockWaitGivesUpAtTheTokensDeadline) {
  SharedEngine shared(memory_engine());
  auto held = shared.lock();

  const rt::CancelToken token = rt::CancelToken::with_timeout(clock_, 20'000);
  auto waited = std::async(std::launch::async, [&] { return shared.lock(token).has_value(); });
  ASSERT_TRUE(clock_.await_blocked(1));
  clock_.advance(20'000);
  EXPECT_FALSE(waited.get());

  const rt::CancelToken again = rt::CancelToken::with_timeout(clock_, 1'000);
  clock_.advance(1'000);
  auto refused = std::async(std::launch::async, [&] { return shared.lock(again); }).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "waiting for the sync engine timed out after 1000 ms");
}

TEST_F(SharedEngineTest, ARunningCallEndsAtTheTokensDeadlineAsDeadlineExceeded) {
  SharedEngine shared(memory_engine());
  faults().delay_next(SyncMethod::kGetItem, std::chrono::minutes(10));

  const rt::CancelToken token = rt::CancelToken::with_timeout(clock_, 20'000);
  auto guard = shared.lock(token);
  ASSERT_TRUE(guard);
  auto call = std::async(std::launch::async, [&] { return get_item(*guard); });
  ASSERT_TRUE(clock_.await_blocked(1));  // the call's deadline watch
  clock_.advance(20'000);
  const auto answer = call.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(status_code(answer.error()), 4);  // DeadlineExceeded
}

TEST_F(SharedEngineTest, CancellingEndsTheRunningCallAndOnlyWhileTheGuardLives) {
  SharedEngine shared(memory_engine());
  faults().delay_next(SyncMethod::kGetItem, std::chrono::minutes(10));

  const rt::CancelToken token = rt::CancelToken::cancellable();
  {
    auto guard = shared.lock(token);
    ASSERT_TRUE(guard);
    auto call = std::async(std::launch::async, [&] { return get_item(*guard); });
    // The call is on its way or under way; either way the cancel ends it.
    token.cancel();
    const auto answer = call.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(status_code(answer.error()), 1);  // Cancelled
  }
  // The cancelled token went with its guard: the next holder's calls run.
  faults().clear();  // the delay, when the cancel came before the call reached the server
  auto plain = shared.lock();
  const auto answer = get_item(plain);
  ASSERT_FALSE(answer);
  EXPECT_EQ(status_code(answer.error()), 5);  // NotFound, from the server
}

}  // namespace
}  // namespace quenzil::engine
