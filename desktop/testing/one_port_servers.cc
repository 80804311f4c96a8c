/*
 * Starts the sync server with no listener of its own, then the HTTP server over the sync server's
 * drive, handing it every HTTP/2 connection the HTTP listener accepts. stop() halts the HTTP side
 * before the sync side.
 */
#include "testing/one_port_servers.h"

#include <utility>

namespace quenzil::testkit {

void OnePortServers::stop() {
  if (http_server) http_server->stop();
  if (sync_server) sync_server->stop();
}

base::Result<OnePortServers> start_one_port_servers(SyncTestServerOptions sync_options,
                                                    HttpTestServerOptions http_options) {
  sync_options.listen = false;
  OnePortServers servers;
  QZ_TRY(servers.sync_server, SyncTestServer::start(std::move(sync_options)));
  http_options.drive = &servers.sync_server->model();
  http_options.http2_connections = [server = servers.sync_server.get()](int fd) { server->adopt_connection(fd); };
  QZ_TRY(servers.http_server, HttpTestServer::start(std::move(http_options)));
  // The sync server reports the HTTP listener's port as its own, so its url() matches the HTTP
  // side's.
  servers.sync_server->set_shared_port(servers.http_server->port());
  return servers;
}

}  // namespace quenzil::testkit
