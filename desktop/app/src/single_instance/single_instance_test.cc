/*
 * Drives acquire_single_instance end to end on a real loopback port and on abstract Unix socket
 * names, checking each outcome and the exact log lines it leaves. Sockets opened with hold_port
 * and connect_to act as the running instance or as a later client. FocusRequests records calls of
 * the listener thread's callback. The fixture gives every test a port of its own and a short read
 * time-out. Every socket here belongs to the test's user, so tests that need a foreign holder
 * raise the guard's uid by one.
 */
#include "app/src/single_instance/single_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

// The guard's log target, by which LogCapture's messages are filtered.
constexpr const char* kTarget = "quenzil_tauri_lib::single_instance";

sockaddr_in loopback(uint16_t port) {
  return sockaddr_in{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
}

// A socket bound to the port; listening when asked.
base::UniqueFd hold_port(uint16_t port, bool listening) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions returning
  // void. A bind failure is reported and the test goes on with the fd.
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    // Without listen the socket still takes the port, so the guard's bind fails. It is not a
    // listener, though, so it refuses connections.
    EXPECT_EQ(::listen(fd.get(), 8), 0);
  }
  return fd;
}

base::UniqueFd connect_to(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  // Connect completes once the kernel queues the connection in the listener's backlog, before any
  // accept.
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Whether fd has data or end of file within timeout_ms. A timeout of 0 checks without waiting,
// which lets tests show that nothing was ever queued.
bool readable(int fd, int timeout_ms) {
  pollfd poll_fd{fd, POLLIN, 0};
  return ::poll(&poll_fd, 1, timeout_ms) == 1;
}

// Counts focus requests; tests wait for a count with a bound.
class FocusRequests {
 public:
  // The callback runs on the listener's thread, so the count is raised under the mutex and waiters
  // are woken after the lock is released.
  std::function<void()> callback() {
    return [this] {
      {
        std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    };
  }
  // True once at least `count` calls were seen. It gives false after 20 seconds, so a missing
  // request cannot hang the test.
  bool await(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= count; });
  }
  // A snapshot used to check that no extra call came.
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Every test's options: the fixture's own port, and a 100 ms read time-out so a silent peer is
  // dropped quickly.
  SingleInstanceOptions options() {
    SingleInstanceOptions options;
    options.port = port_;
    options.read_timeout_ms = 100;
    return options;
  }

  // Taken per fixture from closed_loopback_port, so the tests do not bind kSingleInstancePort.
  const uint16_t port_ = static_cast<uint16_t>(quenzil::testkit::closed_loopback_port());
  // Constructed before any guard runs, so it records every line the test's guards log.
  log::LogCapture capture_;
  FocusRequests focus_;
};

// The second client connects and closes without writing. The listener sees end of file as
// readable, its recv gets nothing, and the callback still runs, so any peer that is not silent
// past the time-out counts as a request.
TEST_F(SingleInstanceTest, TheFirstProcessListensAndEveryConnectionThatWritesOrClosesIsAFocusRequest) {
  SingleInstanceGuard guard = acquire_single_instance(focus_.callback(), options());
  ASSERT_EQ(guard.outcome, SingleInstanceOutcome::kAcquired);
  ASSERT_TRUE(guard.listener);
  EXPECT_EQ(guard.listener->address(), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(capture_.messages(kTarget),
            (std::vector<std::string>{"acquired single-instance lock on 127.0.0.1:" + std::to_string(port_)}));

  {
    base::UniqueFd client = connect_to(port_);
    ASSERT_EQ(::send(client.get(), "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(focus_.await(1));
  }
  { base::UniqueFd closes_at_once = connect_to(port_); }
  ASSERT_TRUE(focus_.await(2));
}

// The listener accepts the silent peer first and waits on it alone. Only after the 100 ms time-out
// does it close that peer and accept the second, whose request then arrives.
TEST_F(SingleInstanceTest, ASilentPeerIsClosedAfterTheReadTimeAndHoldsNobodyBack) {
  SingleInstanceGuard guard = acquire_single_instance(focus_.callback(), options());
  ASSERT_EQ(guard.outcome, SingleInstanceOutcome::kAcquired);
  base::UniqueFd silent = connect_to(port_);
  base::UniqueFd second = connect_to(port_);
  ASSERT_EQ(::send(second.get(), "focus\n", 6, MSG_NOSIGNAL), 6);
  ASSERT_TRUE(focus_.await(1));
  // The silent peer was closed by the listener, without a focus request.
  ASSERT_TRUE(readable(silent.get(), 20'000));
  char byte;
  // A recv of 0 is the end of file produced by the listener's close.
  EXPECT_EQ(::recv(silent.get(), &byte, 1, 0), 0);
  // Still one: the silent connection was dropped without a call.
  EXPECT_EQ(focus_.count(), 1);
}

// The held socket listens and belongs to this test's user. The socket tables therefore show a
// listener of the guard's uid, and the guard connects and writes the request.
TEST_F(SingleInstanceTest, ALaterProcessOfTheSameUserSendsFocusAndHandsOver) {
  base::UniqueFd running = hold_port(port_, /*listening=*/true);
  const SingleInstanceGuard guard = acquire_single_instance(focus_.callback(), options());
  EXPECT_EQ(guard.outcome, SingleInstanceOutcome::kHandedOver);
  EXPECT_FALSE(guard.listener);
  EXPECT_EQ(capture_.messages(kTarget),
            (std::vector<std::string>{"Quenzil already running, signaling existing instance to focus"}));

  // The guard's connection waits in the backlog, because nothing accepted it before
  // acquire_single_instance returned.
  base::UniqueFd connection(::accept(running.get(), nullptr, nullptr));
  ASSERT_TRUE(connection.ok());
  std::string received;
  char buffer[16];
  // Reads until end of file. End of file comes because the guard's socket was closed when its send
  // function returned.
  for (ssize_t n; readable(connection.get(), 20'000) && (n = ::recv(connection.get(), buffer, sizeof buffer, 0)) > 0;) {
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, "focus\n");
}

// Within one process the second guard fails to bind, finds the first one's listener under its own
// uid and hands over. The first one's thread turns that into a focus call.
TEST_F(SingleInstanceTest, TwoGuardsInOneProcessTheSecondHandsOverToTheFirst) {
  SingleInstanceGuard first = acquire_single_instance(focus_.callback(), options());
  ASSERT_EQ(first.outcome, SingleInstanceOutcome::kAcquired);
  EXPECT_EQ(acquire_single_instance({}, options()).outcome, SingleInstanceOutcome::kHandedOver);
  ASSERT_TRUE(focus_.await(1));

  // Dropping the guard frees the port for the next one.
  first.listener.reset();
  SingleInstanceGuard next = acquire_single_instance({}, options());
  EXPECT_EQ(next.outcome, SingleInstanceOutcome::kAcquired);
}

// A bound socket that does not listen makes bind fail with EADDRINUSE, whose strerror text appears
// in the warning. The tables show no listener to hand over to.
TEST_F(SingleInstanceTest, APortHeldByASocketThatDoesNotAnswerLeavesTheProcessUnguarded) {
  base::UniqueFd holder = hold_port(port_, /*listening=*/false);
  const SingleInstanceGuard guard = acquire_single_instance(focus_.callback(), options());
  EXPECT_EQ(guard.outcome, SingleInstanceOutcome::kUnguarded);
  EXPECT_EQ(capture_.messages(kTarget),
            (std::vector<std::string>{"single-instance port " + std::to_string(port_) +
                                      " unavailable (Address already in use) and no instance answers on it; "
                                      "continuing without the single-instance guard"}));
}

// The warning carries the listener's real uid as read from the table, not the raised uid in the
// options.
TEST_F(SingleInstanceTest, AListenerOfAnotherUserIsNotGivenWay) {
  base::UniqueFd other = hold_port(port_, /*listening=*/true);
  SingleInstanceOptions opts = options();
  opts.uid = getuid() + 1;  // the listener belongs to this test's user: someone else's to the guard
  const SingleInstanceGuard guard = acquire_single_instance(focus_.callback(), opts);
  EXPECT_EQ(guard.outcome, SingleInstanceOutcome::kUnguarded);
  EXPECT_EQ(capture_.messages(kTarget),
            (std::vector<std::string>{fmt::format("single-instance port {} is held by a process of another user "
                                                  "(uid {}); continuing without the single-instance guard",
                                                  port_, getuid())}));
  // A listening socket with no pending connection is not readable, so this shows that no connect
  // was made.
  EXPECT_FALSE(readable(other.get(), 0)) << "nothing was sent to the other user's listener";
}

// socket_tables names only a file that does not exist, so read_loopback_listeners fails and its
// message ends the warning.
TEST_F(SingleInstanceTest, UnreadableSocketTablesLeaveTheProcessUnguarded) {
  base::UniqueFd running = hold_port(port_, /*listening=*/true);
  quenzil::testkit::TempDir dir;
  SingleInstanceOptions opts = options();
  opts.socket_tables = {dir.file("tcp")};
  EXPECT_EQ(acquire_single_instance({}, opts).outcome, SingleInstanceOutcome::kUnguarded);
  const auto messages = capture_.messages(kTarget);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("single-instance port " + std::to_string(port_) +
                                      " unavailable (Address already in use) and its holder cannot be checked ("))
      << messages[0];
  // A holder that cannot be checked is left alone.
  EXPECT_FALSE(readable(running.get(), 0));
}

// A data folder of its own is guarded by its own name: a second start on
// it hands over, while a process on another folder (the user's own client
// among them) runs beside it.
TEST_F(SingleInstanceTest, ADataFolderOfItsOwnIsGuardedByItsNameBesideTheOthers) {
  quenzil::testkit::TempDir dir;
  SingleInstanceOptions first_folder = options();
  first_folder.local_name = single_instance_name_for(dir.file("data"));
  SingleInstanceOptions second_folder = options();
  second_folder.local_name = single_instance_name_for(dir.file("other data"));
  // Different paths give different names, so each folder has a guard of its own.
  ASSERT_NE(first_folder.local_name, second_folder.local_name);
  EXPECT_TRUE(first_folder.local_name.starts_with("quenzil-instance-"));

  SingleInstanceGuard first = acquire_single_instance(focus_.callback(), first_folder);
  ASSERT_EQ(first.outcome, SingleInstanceOutcome::kAcquired);
  EXPECT_EQ(first.listener->address(), "@" + first_folder.local_name);
  SingleInstanceGuard beside = acquire_single_instance({}, second_folder);
  EXPECT_EQ(beside.outcome, SingleInstanceOutcome::kAcquired);
  // The port guard does not depend on the names, so it too is acquired.
  SingleInstanceGuard on_the_port = acquire_single_instance({}, options());
  EXPECT_EQ(on_the_port.outcome, SingleInstanceOutcome::kAcquired);

  // The name is taken, and the holder's uid, read with SO_PEERCRED on the connection, matches.
  // This guard therefore hands over to the first folder's listener.
  EXPECT_EQ(acquire_single_instance({}, first_folder).outcome, SingleInstanceOutcome::kHandedOver);
  ASSERT_TRUE(focus_.await(1));
  EXPECT_EQ(capture_.messages(kTarget).back(), "Quenzil already running, signaling existing instance to focus");

  // An abstract socket name is released when its socket closes, with no file to remove, so the
  // name can be taken again at once.
  first.listener.reset();
  EXPECT_EQ(acquire_single_instance({}, first_folder).outcome, SingleInstanceOutcome::kAcquired);
}

TEST_F(SingleInstanceTest, ANameHeldByAnotherUserIsNotGivenWay) {
  quenzil::testkit::TempDir dir;
  SingleInstanceOptions opts = options();
  opts.local_name = single_instance_name_for(dir.file("data"));
  SingleInstanceGuard held = acquire_single_instance({}, opts);
  ASSERT_EQ(held.outcome, SingleInstanceOutcome::kAcquired);
  opts.uid = getuid() + 1;  // the holder is this test's user: someone else's to the guard
  EXPECT_EQ(acquire_single_instance({}, opts).outcome, SingleInstanceOutcome::kUnguarded);
  // The uid in the warning comes from SO_PEERCRED, so it is the test's real uid, not the raised
  // one.
  EXPECT_EQ(capture_.messages(kTarget).back(),
            fmt::format("single-instance name {} is held by a process of another user (uid {}); continuing "
                        "without the single-instance guard",
                        opts.local_name, getuid()));
}

}  // namespace
}  // namespace quenzil::app
