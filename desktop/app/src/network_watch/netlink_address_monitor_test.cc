/*
 * Tests the netlink monitor in two ways. Datagrams built byte by byte check how
 * count_new_address_messages parses. A disabled case, run only in a child process inside a fresh
 * user and network namespace, changes real addresses on loopback. It follows them through the
 * whole network watch to its log line and the daemon's wake-up. The enabled namespace test
 * launches that child, and skips when no namespace can be made.
 */
#include "app/src/network_watch/netlink_address_monitor.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "app/src/network_watch/network_watch.h"
#include "base/log/log_capture.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

// One netlink message of `type` with `payload` bytes after its header.
std::vector<uint8_t> message(uint16_t type, size_t payload) {
  // The buffer is padded to alignment while the header keeps the unpadded length, as the kernel
  // lays messages out.
  std::vector<uint8_t> bytes(NLMSG_ALIGN(NLMSG_LENGTH(payload)));
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(payload));
  header.nlmsg_type = type;
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(CountNewAddressMessages, CountsAddsAndChangesButNotRemovals) {
  // The 8-byte ifaddrmsg plus 3 gives a payload of 11. With the 16-byte header the length is 27,
  // in a 28-byte buffer.
  const auto added = message(RTM_NEWADDR, sizeof(ifaddrmsg) + 3);  // padded to 4 bytes
  const auto removed = message(RTM_DELADDR, sizeof(ifaddrmsg));
  const auto route = message(RTM_NEWROUTE, 12);
  // Two additions among four messages; the removal and the route message are passed over.
  EXPECT_EQ(count_new_address_messages(joined({added, removed, route, added})), 2u);
  EXPECT_EQ(count_new_address_messages(removed), 0u);
  EXPECT_EQ(count_new_address_messages({}), 0u);
}

TEST(CountNewAddressMessages, StopsAtAMessageWhoseLengthDoesNotFit) {
  auto broken = message(RTM_NEWADDR, 8);
  nlmsghdr header;
  std::memcpy(&header, broken.data(), sizeof header);
  header.nlmsg_len = 4096;  // longer than the datagram
  std::memcpy(broken.data(), &header, sizeof header);
  // The well-formed first message counts, then the oversized length stops the walk.
  EXPECT_EQ(count_new_address_messages(joined({message(RTM_NEWADDR, 8), broken})), 1u);
  header.nlmsg_len = 3;  // shorter than a header
  std::memcpy(broken.data(), &header, sizeof header);
  // A length of 3 cannot even hold a header, so the walk stops before counting anything.
  EXPECT_EQ(count_new_address_messages(broken), 0u);
  const auto added = message(RTM_NEWADDR, 8);
  // Fewer bytes than one header: the loop is never entered.
  EXPECT_EQ(count_new_address_messages(std::span(added).first(sizeof(nlmsghdr) - 1)), 0u);
}

// Adds or removes 10.9.0.`last`/32 on the loopback device (index 1 in a
// new network namespace) and waits for the kernel's answer.
void change_address(bool add, int last) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  ASSERT_GE(fd, 0);
  struct {
    nlmsghdr header;
    ifaddrmsg address;
    rtattr local_attr;
    in_addr local;
  } request{};
  // One message exactly the size of the struct. The address attribute follows ifaddrmsg directly,
  // and rta_len covers its own header plus the 4-byte address.
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
  // NLM_F_EXCL makes adding an address that already exists fail. NLM_F_ACK asks for the nlmsgerr
  // answer checked below.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  request.address.ifa_family = AF_INET;
  request.address.ifa_prefixlen = 32;
  request.address.ifa_index = 1;
  request.local_attr.rta_type = IFA_LOCAL;
  request.local_attr.rta_len = RTA_LENGTH(sizeof(in_addr));
  request.local.s_addr = htonl((10u << 24) | (9u << 16) | static_cast<uint32_t>(last));
  ASSERT_EQ(::send(fd, &request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
  char answer[1024];
  const ssize_t received = ::recv(fd, answer, sizeof answer, 0);
  ::close(fd);
  ASSERT_GE(received, static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(nlmsgerr)));
  nlmsgerr error;
  // The answer's error sits right after its header. It is 0 on success, otherwise a negated errno.
  std::memcpy(&error, answer + sizeof(nlmsghdr), sizeof error);
  ASSERT_EQ(error.error, 0) << std::strerror(-error.error);
}

// Runs in a network namespace of its own (started by the test below): the
// kernel's real address changes through the whole watch.
TEST(NetlinkInNamespace, DISABLED_FiveAddressChangesGiveOneLineAndOneWakeUp) {
  log::LogCapture capture;
  quenzil::testkit::TempDir dir;
  auto clock = std::make_shared<base::ManualClock>(1'000'000);
  // The deleter does nothing, since the file system object is not owned here.
  const AppState state = AppState::create(
      clock, std::shared_ptr<base::FileSystem>(&base::posix_file_system(), [](base::FileSystem*) {}), dir.path());
  std::optional<NetworkWatch> watch = start_network_watch(state);
  ASSERT_TRUE(watch);
  EXPECT_EQ(capture.messages("quenzil_tauri_lib::network_watch::os"),
            (std::vector<std::string>{"network watch: started (netlink RTM_NEWADDR)"}));

  // Five additions, each acknowledged before the next, so all five reports reach the socket.
  for (int last = 1; last <= 5; ++last) change_address(true, last);
  ASSERT_TRUE(watch->source->await_seen(5, std::chrono::seconds(20)));
  // The watch blocks on the manual clock while it settles. Advancing the clock by 1500 lets that
  // wait end and the wake-up go out.
  ASSERT_TRUE(clock->await_blocked(1));  // settling since the first change
  clock->advance(1500);
  EXPECT_EQ(state.daemon_wake->wait(rt::CancelToken::with_timeout(base::system_clock(), 20'000)),
            rt::NotifyWait::kNotified);
  // A second wait times out at once: five changes gave exactly one wake-up.
  EXPECT_EQ(state.daemon_wake->wait_for(*clock, 0), rt::NotifyWait::kTimedOut);
  EXPECT_EQ(capture.messages("quenzil_tauri_lib::network_watch"),
            (std::vector<std::string>{"network change detected — retrying connections now"}));

  // A removal is not a change to react to: only the add after it counts.
  change_address(false, 1);
  change_address(true, 6);
  ASSERT_TRUE(watch->source->await_seen(6, std::chrono::seconds(20)));
  // Exactly 6: the removal was not counted.
  EXPECT_EQ(watch->source->seen(), 6u);
}

TEST(NetlinkInNamespace, TheKernelsAddressChangesReachTheWatch) {
  // The test binary's own path, so the child can rerun this binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // The child runs one case by name: this run's shard and results file are
  // not its own.
  const auto run = quenzil::testkit::run_process(
      "/usr/bin/env", {"-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_OUTPUT",
                       "/usr/bin/unshare", "--user", "--map-root-user", "--net", self,
                       "--gtest_filter=NetlinkInNamespace.DISABLED_FiveAddressChangesGiveOneLineAndOneWakeUp",
                       "--gtest_also_run_disabled_tests"});
  // Skips only when the child never started the case (no RUN marker). A failure inside the case is
  // therefore reported, not skipped.
  if (run.exit_code != 0 && run.out.find("[ RUN      ]") == std::string::npos) {
    GTEST_SKIP() << "no network namespace for this test here (" << run.err
                 << "); the watch ran on a faked source only (network_watch_test)";
  }
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The child must also report one passed test, not merely exit with 0.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quenzil::app
