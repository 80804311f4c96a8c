/*
 * Pins down next_retry_at against hand-worked waits. Each test builds a PendingMutationRecord with
 * record() and calls the rule at the fixed time kNow. It reads the wait back through wait_ms,
 * which turns a GiveUp into a test failure. The case tables cover doubling per attempt, the
 * give-up message, the status factors, the caps, the bounds on base and cap, the per-id jitter and
 * saturation near the largest time. Expected waits add kJitterA wherever the built-in jitter
 * applies and no cap cuts it off.
 */
#include "sync-client/src/store/retry_policy.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <span>
#include <string>

#include "base/uuid.h"

namespace quenzil::store {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A fixed current time keeps every RetryAt an exact number: a retry lands at kNow plus the wait.
constexpr uint64_t kNow = 1'700'000'000'000;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Jitters under the built-in 250 ms: SipHash-1-3 (zero key) of the id, as
// computed by CPython 3.11 (PYTHONHASHSEED=0, hash of the id's bytes),
// modulo 251.
constexpr std::string_view kIdA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";  // 0x54fb347f31b166c9
// These offsets are fixed expectations for the two ids. Any change to how the offset is drawn from
// the id changes them, and with them every expected wait that adds them.
constexpr uint64_t kJitterA = 233;
constexpr std::string_view kIdB = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";  // 0x3d94a3805d3e0db3
constexpr uint64_t kJitterB = 68;

// Only the id and the attempt count vary between records. The rule takes the count as already
// including the attempt that failed.
PendingMutationRecord record(uint32_t attempt_count, std::string_view id = kIdA) {
  PendingMutationRecord r;
  r.mutation_id = std::string(id);
  r.queued_at_ms = kNow - 5000;
  r.attempt_count = attempt_count;
  r.mutation = DeleteRequest{"item-1", std::nullopt};
  return r;
}

base::Error plain_error() { return base::Error("upload failed"); }

// The message "status N" is what a give-up message quotes, and `code` picks the multiplier.
base::Error grpc_error(int code) {
  return base::Error::from_grpc_status("status " + std::to_string(code),
                                       base::GrpcStatus{code, "server said no", {}, {}});
}

// The wait after `now` when the rule retries; fails the test when it gives up.
uint64_t wait_ms(const RetryDecision& decision, uint64_t now = kNow) {
  const auto* at = std::get_if<RetryAt>(&decision);
  // Returning 0 after the failure makes the caller's comparison fail as well, unless it expected a
  // wait of 0.
  if (at == nullptr) {
    ADD_FAILURE() << "gave up: " << std::get<GiveUp>(decision).message;
    return 0;
  }
  return at->at_ms - now;
}

// One policy, attempt count and error, and the wait the rule must give.
struct PolicyCase {
  std::string name;
  RetryPolicy policy;
  uint32_t attempts;
  base::Error error;
  uint64_t want_ms;
};

// Every case uses record() with id kIdA at kNow, so a want_ms that includes jitter adds kJitterA.
void expect_waits(std::span<const PolicyCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait_ms(next_retry_at(record(c.attempts), c.policy, kNow, c.error)), c.want_ms);
  }
}

TEST(RetryPolicy, BuiltInValues) {
  const RetryPolicy p = default_retry_policy();
  EXPECT_EQ(p.base_delay, seconds(1));
  EXPECT_EQ(p.max_delay, seconds(30));
  EXPECT_EQ(p.jitter_ms, 250u);
  EXPECT_EQ(p.max_attempts, 5u);
  EXPECT_EQ(p.unavailable_factor, 2u);
  EXPECT_EQ(p.resource_exhausted_factor, 3u);
  EXPECT_EQ(p.deadline_exceeded_factor, 2u);
  EXPECT_EQ(p.data_loss_factor, 2u);
}

TEST(NextRetryAt, BuiltInPolicyDoublesFromOneSecondPerAttempt) {
  struct Case { uint32_t attempts; uint64_t want_ms; };
  // Counts 0 and 1 both give the base, because the wait is 1000 × 2^(count−1) from count 1 on. For
  // example, count 4 gives 8000 + 233.
  const Case cases[] = {{0, 1000}, {1, 1000}, {2, 2000}, {3, 4000}, {4, 8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    EXPECT_EQ(wait_ms(next_retry_at(record(c.attempts), default_retry_policy(), kNow,
                                    plain_error())),
              c.want_ms + kJitterA);
  }
}

TEST(NextRetryAt, GivesUpOnceTheAttemptsAreUsedWhateverTheError) {
  struct Case { uint32_t attempts; base::Error error; std::string want; };
  // Counts of 5 and over give up under the built-in max_attempts of 5, whatever the status. The
  // message quotes the count and the error's own text.
  const Case cases[] = {
      {5, plain_error(), "retry limit exhausted after 5 attempts: upload failed"},
      {6, grpc_error(14), "retry limit exhausted after 6 attempts: status 14"},
      // Only the error's own text: the causes stay out of the stored message.
      {9, base::Error("push failed", base::Error("disk gone")),
       "retry limit exhausted after 9 attempts: push failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempts);
    const auto decision = next_retry_at(record(c.attempts), default_retry_policy(), kNow, c.error);
    ASSERT_TRUE(std::holds_alternative<GiveUp>(decision));
    EXPECT_EQ(std::get<GiveUp>(decision).message, c.want);
  }
}

TEST(NextRetryAt, MultipliesByTheFactorOfTheStatusCode) {
  struct Case { std::string name; base::Error error; uint64_t want_ms; };
  // At count 3 the doubled delay is 4000 ms. Only the four listed codes scale it:
  // ResourceExhausted gives 4000 × 3 = 12000. Any other code, a plain error and a wrapped status
  // all leave it at 4000.
  const Case cases[] = {
      {"Unavailable", grpc_error(14), 8000},
      {"ResourceExhausted", grpc_error(8), 12000},
      {"DeadlineExceeded", grpc_error(4), 8000},
      {"DataLoss", grpc_error(15), 8000},
      {"Unauthenticated", grpc_error(16), 4000},
      {"Aborted", grpc_error(10), 4000},
      {"Unknown", grpc_error(2), 4000},
      {"OK code", grpc_error(0), 4000},
      {"not a status", plain_error(), 4000},
      // A status inside the cause chain is not the error's own status.
      {"wrapped status", grpc_error(14).wrap("context"), 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait_ms(next_retry_at(record(3), default_retry_policy(), kNow, c.error)),
              c.want_ms + kJitterA);
  }
}

TEST(NextRetryAt, CapsAfterTheFactorAndAgainAfterTheJitter) {
  RetryPolicy ten = default_retry_policy();
  ten.max_attempts = 10;
  RetryPolicy big_factor = ten;
  big_factor.resource_exhausted_factor = 100;
  RetryPolicy zero_factor = default_retry_policy();
  zero_factor.unavailable_factor = 0;
  RetryPolicy huge_jitter = default_retry_policy();
  huge_jitter.jitter_ms = 1'000'000;
  RetryPolicy max_jitter = default_retry_policy();
  max_jitter.jitter_ms = kMaxU64;

  // Count 4 with ResourceExhausted gives 8000 × 3 = 24000, and adding 233 stays under the 30000
  // cap. Count 6 doubles to 32000 and is cut to 30000, with no jitter left over. Factor 100 at
  // count 2 gives 200000, also cut to 30000. The jitter rows show the cap applying again after the
  // offset is added.
  const PolicyCase cases[] = {
      {"longest built-in wait", default_retry_policy(), 4, grpc_error(8), 24000 + kJitterA},
      {"count 6 doubles to 32 s", ten, 6, plain_error(), 30000},
      {"count 9", ten, 9, plain_error(), 30000},
      {"factor beyond the cap", big_factor, 2, grpc_error(8), 30000},
      {"factor 0 counts as 1", zero_factor, 2, grpc_error(14), 2000 + kJitterA},
      {"jitter beyond the cap", huge_jitter, 1, plain_error(), 30000},
      {"largest jitter", max_jitter, 1, plain_error(), 30000},
  };
  expect_waits(cases);
}

TEST(NextRetryAt, BoundsTheBaseAndTheCap) {
  auto policy = [](nanoseconds base, nanoseconds max, uint64_t jitter) {
    RetryPolicy p = default_retry_policy();
    p.base_delay = base;
    p.max_delay = max;
    p.jitter_ms = jitter;
    return p;
  };
  // Zero jitter lets the base bounds show plainly: 10 ms and −1 s both act as 100 ms, and count 3
  // then gives 400. A 50 ms cap is raised to the 1 s base, which leaves no room for jitter or
  // factor. A base of 100.999999 ms truncates to 100.
  const PolicyCase cases[] = {
      {"10 ms base acts as 100 ms", policy(milliseconds(10), seconds(30), 0), 1, plain_error(), 100},
      {"and doubles from there", policy(milliseconds(10), seconds(30), 0), 3, plain_error(), 400},
      {"negative base", policy(seconds(-1), seconds(30), 0), 1, plain_error(), 100},
      {"50 ms cap under a 1 s base", policy(seconds(1), milliseconds(50), 250), 1, plain_error(),
       1000},
      {"... whatever the count", policy(seconds(1), milliseconds(50), 250), 4, plain_error(), 1000},
      {"... and the factor", policy(seconds(1), milliseconds(50), 250), 4, grpc_error(8), 1000},
      {"sub-millisecond parts dropped", policy(nanoseconds(100'999'999), seconds(30), 0), 1,
       plain_error(), 100},
  };
  expect_waits(cases);
}

TEST(NextRetryAt, JitterIsStablePerChangeAndBounded) {
  const RetryPolicy p = default_retry_policy();
  RetryPolicy no_jitter = p;
  no_jitter.jitter_ms = 0;
  EXPECT_EQ(wait_ms(next_retry_at(record(1), no_jitter, kNow, plain_error())), 1000u);

  // Same record, same time; another id, its own offset.
  const auto first = next_retry_at(record(2), p, kNow, plain_error());
  // The same inputs give an equal decision, so a record's retry time does not move between calls,
  // while kIdB shows the offset follows the id.
  EXPECT_EQ(next_retry_at(record(2), p, kNow, plain_error()), first);
  EXPECT_EQ(wait_ms(first), 2000 + kJitterA);
  EXPECT_EQ(wait_ms(next_retry_at(record(2, kIdB), p, kNow, plain_error())), 2000 + kJitterB);

  // Over many fresh ids the offset stays within 0..jitter_ms and varies.
  RetryPolicy small = p;
  // With jitter_ms at 7, each wait must lie in 1000..1007, both ends included. More than four
  // distinct offsets among 300 random ids show the offset is spread rather than constant.
  small.jitter_ms = 7;
  std::set<uint64_t> offsets;
  for (int i = 0; i < 300; ++i) {
    auto id = base::new_uuid_v4();
    ASSERT_TRUE(id.has_value());
    const uint64_t wait = wait_ms(next_retry_at(record(1, *id), small, kNow, plain_error()));
    ASSERT_GE(wait, 1000u);
    ASSERT_LE(wait, 1007u);
    offsets.insert(wait - 1000);
  }
  EXPECT_GT(offsets.size(), 4u);
}

TEST(NextRetryAt, SaturatesAtTheLargestTime) {
  // The extreme policy's base and cap are the largest nanoseconds, so its wait is that cap in
  // whole milliseconds, however large the factor, count and jitter.
  RetryPolicy extreme = default_retry_policy();
  extreme.base_delay = nanoseconds::max();
  extreme.max_delay = nanoseconds::max();
  extreme.resource_exhausted_factor = std::numeric_limits<uint32_t>::max();
  extreme.jitter_ms = kMaxU64;
  extreme.max_attempts = std::numeric_limits<uint32_t>::max();

  struct Case { std::string name; RetryPolicy policy; uint32_t attempts; uint64_t now; uint64_t want; };
  // With the built-in policy, count 1 and ResourceExhausted, the wait is 3000 + 233 = 3233 ms. A
  // now of max − 3233 lands exactly on the largest time, and max − 3234 lands one below it. Any
  // later now saturates at the largest time instead of wrapping.
  const Case cases[] = {
      {"now 3 ms below the end", default_retry_policy(), 1, kMaxU64 - 3, kMaxU64},
      {"now at the end", default_retry_policy(), 4, kMaxU64, kMaxU64},
      {"just fits", default_retry_policy(), 1, kMaxU64 - 3000 - kJitterA, kMaxU64},
      {"one below", default_retry_policy(), 1, kMaxU64 - 3001 - kJitterA, kMaxU64 - 1},
      {"out-of-bounds policy", extreme, extreme.max_attempts - 1, kNow,
       kNow + static_cast<uint64_t>(nanoseconds::max().count()) / 1'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ResourceExhausted: a factor of 3 (1 s becomes 3 s), and the extreme policy's huge one.
    const auto decision = next_retry_at(record(c.attempts), c.policy, c.now, grpc_error(8));
    ASSERT_TRUE(std::holds_alternative<RetryAt>(decision));
    EXPECT_EQ(std::get<RetryAt>(decision).at_ms, c.want);
  }
}

}  // namespace
}  // namespace quenzil::store
