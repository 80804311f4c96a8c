#include "app/src/daemon/local_change_forwarder.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/clock.h"

namespace quenzil::app {
namespace {

LocalChange changed(const std::string& key) { return LocalChange{LocalChange::Changed{"/root/" + key, key}}; }

std::vector<std::string> keys_of(const std::vector<LocalChange>& changes) {
  std::vector<std::string> keys;
  for (const LocalChange& change : changes) keys.push_back(std::get<LocalChange::Changed>(change.change).key);
  return keys;
}

// The daemon is busy with an earlier record (the run's channel is full)
// when a file is saved. Once its cycle has taken what was there, the wake-up
// for the saved file must find that file in the channel: a wake-up that came
// before the record would start a cycle that takes nothing and leaves the
// file for the next poll.
TEST(LocalChangeForwarder, TheCycleAWakeUpStartsFindsTheRecordItWasWokenFor) {
  // Joined last, once both channels are gone: a failed check leaves no
  // forwarder waiting for room.
  rt::NamedThread forwarder;
  auto [watcher, forwarded] = rt::make_channel<LocalChange>(1);
  auto [run_sender, run_changes] = rt::make_channel<LocalChange>(1);
  ASSERT_TRUE(run_sender.send(changed("earlier.txt")));
  const auto wake = std::make_shared<rt::Notify>();
  forwarder = spawn_local_change_forwarder(std::move(forwarded), wake, std::move(run_sender));

  ASSERT_TRUE(watcher.send(changed("saved.txt")));
  // The watcher's channel holds one record: this send returns once the
  // forwarder has the saved file in hand.
  ASSERT_TRUE(watcher.send(changed("later.txt")));

  // The busy cycle takes what the run's channel held (no wake-up was
  // needed for it) and the daemon waits again.
  EXPECT_EQ(keys_of(run_changes.drain()), std::vector<std::string>{"earlier.txt"});
  ASSERT_EQ(wake->wait_for(base::system_clock(), 20'000), rt::NotifyWait::kNotified);
  const std::vector<std::string> first = keys_of(run_changes.drain());
  ASSERT_FALSE(first.empty()) << "woken for a record that was not there to take";
  EXPECT_EQ(first.front(), "saved.txt");

  // Every record gets through, each with its wake-up.
  std::vector<std::string> rest(first.begin() + 1, first.end());
  while (rest.empty()) {
    ASSERT_EQ(wake->wait_for(base::system_clock(), 20'000), rt::NotifyWait::kNotified);
    rest = keys_of(run_changes.drain());
  }
  EXPECT_EQ(rest, std::vector<std::string>{"later.txt"});
  watcher.close();
  EXPECT_TRUE(forwarder.join());
}

// The user renames a file the pass placed while its old name is hidden;
// the watcher reports the new name and counts the record as sent, and the
// pass, the watcher having read everything, shows the path again. The
// cycle that follows at once compares the placed files with the records
// it takes: the record still in the hand-over must be among them, or the
// rename would go up as a delete of the item and a new file.
TEST(LocalChangeForwarder, TheCycleTakesTheRecordsTheWatcherSentOnBeforeItLooked) {
  base::ManualClock clock(1'000'000);
  WatchBacklog backlog;
  rt::NamedThread forwarder;
  auto [watcher, forwarded] = rt::make_channel<LocalChange>(16);
  auto [run_sender, run_changes] = rt::make_channel<LocalChange>(16);
  const auto wake = std::make_shared<rt::Notify>();
  forwarder = spawn_local_change_forwarder(std::move(forwarded), wake, std::move(run_sender));
  // A record already through: in the run's channel.
  backlog.record_sent();
  ASSERT_TRUE(watcher.send(changed("written.txt")));
  ASSERT_EQ(wake->wait_for(base::system_clock(), 20'000), rt::NotifyWait::kNotified);
  // The renamed file's record: counted, and on its way until the cycle
  // waits for it.
  backlog.record_sent();
  auto late = std::async(std::launch::async, [&, &watcher = watcher] {
    const bool waited_for = clock.await_blocked(1);
    EXPECT_TRUE(watcher.send(changed("renamed.txt")));
    return waited_for;
  });

  EXPECT_EQ(keys_of(take_local_changes(run_changes, &backlog, clock, {})),
            (std::vector<std::string>{"written.txt", "renamed.txt"}));
  EXPECT_TRUE(late.get()) << "the cycle did not wait for the record on its way";
  EXPECT_EQ(backlog.records_left(), 0u);
  watcher.close();
  EXPECT_TRUE(forwarder.join());
}

// A record counted that never comes (its session ending as it was sent)
// holds the cycle up no longer than the bound.
TEST(LocalChangeForwarder, ARecordThatNeverComesHoldsTheCycleUpToTheBound) {
  base::ManualClock clock(1'000'000);
  WatchBacklog backlog;
  auto [watcher, run_changes] = rt::make_channel<LocalChange>(16);
  backlog.record_sent();
  auto taken = std::async(std::launch::async, [&, &run_changes = run_changes] {
    return take_local_changes(run_changes, &backlog, clock, {});
  });
  ASSERT_TRUE(clock.await_blocked(1));
  clock.advance(kHandOverMostMs);
  EXPECT_TRUE(taken.get().empty());
}

}  // namespace
}  // namespace quenzil::app
