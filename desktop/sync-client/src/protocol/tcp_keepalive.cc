#include "sync-client/src/protocol/tcp_keepalive.h"

#include <grpc/support/sync.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// gRPC's socket hook. Its interface lives in a gRPC core header that is not
// installed, so its shape is declared here as libgrpc 1.51 defines it (the
// functions are exported from libgrpc); the keep-alive test checks the
// options on a real connected socket, which catches any mismatch.
enum grpc_fd_usage {
  GRPC_FD_CLIENT_CONNECTION_USAGE,
  GRPC_FD_SERVER_LISTENER_USAGE,
  GRPC_FD_SERVER_CONNECTION_USAGE,
};
struct grpc_mutate_socket_info {
  int fd;
  grpc_fd_usage usage;
};
struct grpc_socket_mutator_vtable {
  bool (*mutate_fd)(int fd, grpc_socket_mutator* mutator);
  int (*compare)(grpc_socket_mutator* a, grpc_socket_mutator* b);
  void (*destroy)(grpc_socket_mutator* mutator);
  bool (*mutate_fd_2)(const grpc_mutate_socket_info* info, grpc_socket_mutator* mutator);
};
struct grpc_socket_mutator {
  const grpc_socket_mutator_vtable* vtable;
  gpr_refcount refcount;
};
void grpc_socket_mutator_init(grpc_socket_mutator* mutator, const grpc_socket_mutator_vtable* vtable);

namespace quenzil::protocol {
namespace {

struct KeepaliveMutator {
  grpc_socket_mutator base;  // first, so the hook's pointer is this object's
  int idle_seconds;
};

KeepaliveMutator* as_keepalive(grpc_socket_mutator* mutator) {
  return reinterpret_cast<KeepaliveMutator*>(mutator);
}

bool set_keepalive(int fd, grpc_socket_mutator* mutator) {
  const int on = 1;
  const int idle = as_keepalive(mutator)->idle_seconds;
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0;
}

int compare(grpc_socket_mutator* a, grpc_socket_mutator* b) {
  const int x = as_keepalive(a)->idle_seconds;
  const int y = as_keepalive(b)->idle_seconds;
  return (x > y) - (x < y);
}

void destroy(grpc_socket_mutator* mutator) { delete as_keepalive(mutator); }

constexpr grpc_socket_mutator_vtable kKeepaliveVtable = {set_keepalive, compare, destroy, nullptr};

}  // namespace

void add_tcp_keepalive(grpc::ChannelArguments& arguments, std::chrono::seconds idle) {
  auto* mutator = new KeepaliveMutator{};
  mutator->idle_seconds = static_cast<int>(idle.count());
  grpc_socket_mutator_init(&mutator->base, &kKeepaliveVtable);
  // The arguments take over the one reference; gRPC destroys the mutator
  // through the table when the last channel using it is gone.
  arguments.SetSocketMutator(&mutator->base);
}

}  // namespace quenzil::protocol
