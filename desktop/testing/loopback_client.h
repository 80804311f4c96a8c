// A raw TCP client on 127.0.0.1 for tests that play a peer byte by byte: a
// browser's spare connections, a request sent in pieces, a peer that
// closes at once. Every read is bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "testing/test_wait.h"

namespace quenzil::testkit {

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:`port`; reads give up after `read_bound`.
  explicit LoopbackClient(int port,
                          std::chrono::milliseconds read_bound = ::quenzil::testkit::kTestWait);
  LoopbackClient(LoopbackClient&& other) noexcept;
  LoopbackClient& operator=(LoopbackClient&& other) noexcept;
  ~LoopbackClient();

  bool connected() const { return connected_; }
  // Writes all of `bytes` at once, without waiting to join them with what
  // follows; whether it could.
  bool send(std::string_view bytes);
  // Ends both directions; the peer reads the end of the stream.
  void shut_down();
  // Everything until the peer closes (or a read fails or times out).
  std::string received();
  // As received(), but done once `count` bytes or more have come.
  std::string received_at_least(size_t count);
  // Whether the last received() ended because the peer closed (or reset)
  // the connection, not because the read bound ran out.
  bool peer_closed() const { return peer_closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool peer_closed_ = false;
};

}  // namespace quenzil::testkit
