#include "sync-client-windows-cfapi/src/recent_own_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quenzil::cfapi {
namespace {

using namespace std::chrono_literals;

class RecentOwnWritesTest : public ::testing::Test {
 protected:
  RecentOwnWrites::Instant now_{std::chrono::seconds(1000)};
  RecentOwnWrites writes_{[this] { return now_; }};
};

TEST_F(RecentOwnWritesTest, ARememberedWriteExcusesExactlyOneNotificationInEitherSeparatorStyle) {
  writes_.remember_own_write("\\Docs\\A.txt");
  EXPECT_TRUE(writes_.take_own_write("/Docs/A.txt"));
  EXPECT_FALSE(writes_.take_own_write("/Docs/A.txt"));
  // Keys compare exactly.
  writes_.remember_own_write("/Docs/A.txt");
  EXPECT_FALSE(writes_.take_own_write("/docs/a.txt"));
}

// The provider may open a file more than once in a row (to read its state,
// to hash it): each of its handles brings a notification, and each is
// excused, none more; one older than the window no longer is.
TEST_F(RecentOwnWritesTest, EachRememberedWriteExcusesOneNotification) {
  writes_.remember_own_write("Docs/a.txt");
  now_ += 1s;
  writes_.remember_own_write("Docs/a.txt");
  writes_.remember_own_write("/Docs/a.txt");
  EXPECT_TRUE(writes_.take_own_write("Docs/a.txt"));
  EXPECT_TRUE(writes_.take_own_write("Docs/a.txt"));
  EXPECT_TRUE(writes_.take_own_write("Docs/a.txt"));
  EXPECT_FALSE(writes_.take_own_write("Docs/a.txt"));

  writes_.remember_own_write("Docs/b.txt");
  now_ += 1s;
  writes_.remember_own_write("Docs/b.txt");
  now_ += 1s;
  EXPECT_TRUE(writes_.take_own_write("Docs/b.txt"));
  EXPECT_FALSE(writes_.take_own_write("Docs/b.txt"));
}

TEST_F(RecentOwnWritesTest, AWriteIsOwnForLessThanOneAndAHalfSeconds) {
  writes_.remember_own_write("a");
  now_ += 1499ms;
  EXPECT_TRUE(writes_.take_own_write("a"));
  writes_.remember_own_write("a");
  now_ += 1500ms;
  EXPECT_FALSE(writes_.take_own_write("a"));
  // An instant ahead of the clock counts as now.
  writes_.remember_own_write("b");
  now_ -= 10s;
  EXPECT_TRUE(writes_.take_own_write("b"));
}

TEST_F(RecentOwnWritesTest, RememberingForgetsWhatIsOldSoTheMapStaysSmall) {
  writes_.remember_own_write("old");
  now_ += 2s;
  writes_.remember_own_write("new");
  // Even with the clock turned back, the old entry is gone.
  now_ -= 2s;
  EXPECT_FALSE(writes_.take_own_write("old"));
  EXPECT_TRUE(writes_.take_own_write("new"));
}

TEST(RecentOwnWrites, IsSafeFromManyThreadsAtOnce) {
  // A clock that stands still keeps every write live, whatever the load.
  RecentOwnWrites writes([] { return RecentOwnWrites::Instant{}; });
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        writes.remember_own_write(path);
        if (writes.take_own_write(path)) ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 8 * 200);
}

}  // namespace
}  // namespace quenzil::cfapi
