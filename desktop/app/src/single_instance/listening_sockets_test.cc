/*
 * Tests loopback_listeners against table text in the kernel's format, and read_loopback_listeners
 * against files in a temporary folder where one file is present and one is missing.
 */
#include "app/src/single_instance/listening_sockets.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "base/files.h"

namespace quenzil::app {
namespace {

// Lines as the kernel writes them (port 47833 is BAD9).
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:BAD9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0000 100 0\n"
    "   1: 0100007F:BAD9 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  2000        0 2 1 0000 100 0\n"
    "   2: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000  3000        0 3 1 0000 100 0\n"
    "   3: 00000000:BAD9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4000        0 4 1 0000 100 0\n"
    "   4: 0A000001:BAD9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  5000        0 5 1 0000 100 0\n"
    "   5: garbage\n"
    "   6: 0100007F:BAD9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  notanumber\n";
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:BAD9 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  6000        0 6 1 0000 100 0\n"
    "   1: 00000000000000000000000001000000:BAD9 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  7000        0 7 1 0000 100 0\n";

// At port 47833 in kTcp, the row of uid 2000 is in state 01 rather than the 0A of the rows kept,
// and the row of uid 5000 is bound to another address. Rows 5 and 6 do not parse and are passed
// over, so only 1000 and 4000 remain.
TEST(LoopbackListeners, FindsTheListenersThatTakeLoopbackConnectionsOnThePort) {
  EXPECT_EQ(loopback_listeners(kTcp, 47833), (std::vector<ListeningSocket>{{1000}, {4000}}));
  // The IPv6 wildcard takes IPv4 connections too; ::1 does not.
  EXPECT_EQ(loopback_listeners(kTcp6, 47833), (std::vector<ListeningSocket>{{6000}}));
  // Port 80 (0050 in the table) matches only the row of uid 3000, so the port field is compared as
  // well as the address.
  EXPECT_EQ(loopback_listeners(kTcp, 80), (std::vector<ListeningSocket>{{3000}}));
  // An empty table gives no listeners, not an error.
  EXPECT_TRUE(loopback_listeners("", 47833).empty());
}

// A missing file is skipped while another can be read, so kTcp's two listeners come back. With
// only missing files the call fails, and the message names the path.
TEST(LoopbackListeners, ReadsTheTablesThatExistAndFailsWhenNoneCanBeRead) {
  quenzil::testkit::TempDir dir;
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir.file("tcp"), kTcp));
  const auto found = read_loopback_listeners({dir.file("tcp"), dir.file("missing")}, 47833);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
  const auto none = read_loopback_listeners({dir.file("missing")}, 47833);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "cannot read the socket tables " + dir.file("missing").string());
}

}  // namespace
}  // namespace quenzil::app
