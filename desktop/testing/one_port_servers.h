// The sync test server and the HTTP test server on one port, as a real
// server answers sign-in, account queries, the live-event WebSocket and the
// sync calls at one address: the HTTP side listens, and hands every
// connection that opens as HTTP/2 does (gRPC) to the sync side. The
// standalone quenzil-test-server and the browser test host start it; a
// client signs in to url() and syncs there with no address of its own for
// the sync calls.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "testing/http_test_server.h"
#include "testing/sync_test_server.h"

namespace quenzil::testkit {

struct OnePortServers {
  // Declared first, so it goes last: the HTTP side hands connections to it.
  std::unique_ptr<SyncTestServer> sync_server;
  std::unique_ptr<HttpTestServer> http_server;

  // "http://127.0.0.1:PORT", for sign-in and sync alike.
  std::string url() const { return http_server->url(); }
  // The listener first, then the calls in flight.
  void stop();
};

// Starts both over the sync side's drive on `http_options.port` (0: any
// free port). The sync side must be plain (no TLS); its `listen` and `port`
// are not used, and the HTTP side's `drive` and `http2_connections` are set
// here.
base::Result<OnePortServers> start_one_port_servers(SyncTestServerOptions sync_options,
                                                    HttpTestServerOptions http_options);

}  // namespace quenzil::testkit
