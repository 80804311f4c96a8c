/*
 * Implements the loopback test client over a plain POSIX TCP socket. The constructor opens, sets
 * up and connects the socket. send loops until every byte is written, and the receive calls loop
 * over recv until they have enough bytes, the stream ends, or a read fails or times out. Moves
 * hand the descriptor over and leave the source at -1, so only the last owner closes it.
 */
#include "testing/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quenzil::testkit {

LoopbackClient::LoopbackClient(int port, std::chrono::milliseconds read_bound)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // If the socket cannot be made, fd_ stays negative and connected_ stays false.
  if (fd_ < 0) return;
  // Splits the bound into seconds and microseconds for SO_RCVTIMEO: 1500 ms gives 1 s and 500000
  // µs. A recv that waits longer fails, which ends the receive loops.
  const timeval bound{.tv_sec = static_cast<time_t>(read_bound.count() / 1000),
                      .tv_usec = static_cast<suseconds_t>(read_bound.count() % 1000 * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  // Turns off Nagle's algorithm so each send goes out at once rather than being held to join later
  // bytes.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      connected_(std::exchange(other.connected_, false)),
      peer_closed_(std::exchange(other.peer_closed_, false)) {}

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    connected_ = std::exchange(other.connected_, false);
    peer_closed_ = std::exchange(other.peer_closed_, false);
  }
  return *this;
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE;
    // after a partial write the loop sends the rest.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void LoopbackClient::shut_down() { ::shutdown(fd_, SHUT_RDWR); }

std::string LoopbackClient::received() { return received_at_least(std::string::npos); }

std::string LoopbackClient::received_at_least(size_t count) {
  std::string all;
  char buffer[4096];
  ssize_t got = 0;
  // Stops once count bytes are in hand, which can overshoot by up to one buffer. With npos it
  // reads until recv returns 0 or fails.
  while (all.size() < count && (got = ::recv(fd_, buffer, sizeof(buffer), 0)) > 0) {
    all.append(buffer, static_cast<size_t>(got));
  }
  // A return of 0 is the peer's end of stream, and a reset also counts as closed. A timeout, any
  // other failure, or reaching count leaves this false.
  peer_closed_ = got == 0 || (got < 0 && errno == ECONNRESET);
  return all;
}

}  // namespace quenzil::testkit
