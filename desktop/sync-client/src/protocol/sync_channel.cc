/*
 * Opens a gRPC channel to the sync server and returns it only once it is ready for calls.
 * connect_sync_channel parses the URL, builds TLS credentials only for https, creates the channel
 * with sync_channel_arguments, then watches its connectivity state until it is ready, fails, or
 * the connect limit passes. On a failure, connect_failure picks the reason: a timeout message, the
 * error of a repeated TLS handshake for https, or the text gRPC gives a throwaway call on the
 * failed channel. map_connect_error turns that reason into the error the caller sees.
 */
#include "sync-client/src/protocol/sync_channel.h"

#include <grpc/compression.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include <string>

#include "sync-client/src/protocol/connect_error.h"
#include "sync-client/src/protocol/server_url.h"
#include "sync-client/src/protocol/tcp_keepalive.h"
#include "sync-client/src/protocol/tls_probe.h"
#include "sync-client/src/protocol/tls_trust.h"

namespace quenzil::protocol {
namespace {

using std::chrono::milliseconds;

// gRPC's integer channel arguments take milliseconds as int, so 30 s becomes 30000.
int as_ms(milliseconds d) { return static_cast<int>(d.count()); }

// Yields credentials whose only roots are `roots_pem`. Extra certificates that fail the PEM check
// end the build here, before any connect is tried.
base::Result<std::shared_ptr<grpc::ChannelCredentials>> tls_credentials(
    const TlsTrustSettings& settings, const std::string& roots_pem) {
  // gRPC takes any bytes here and would only fail on the first connect.
  if (settings.extra_certificates_pem) {
    QZ_TRY_VOID(check_pem_certificates(*settings.extra_certificates_pem));
  }
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = roots_pem;
  auto credentials = grpc::SslCredentials(options);
  // A null result from SslCredentials is the only failure reported at this step.
  if (!credentials) return base::fail("the TLS layer refused the trust settings");
  return credentials;
}

// Why a channel in transient failure cannot connect. gRPC keeps the reason
// to itself but fails a call on such a channel at once with it; the call is
// never sent (the channel has no connection), so its method does not matter.
std::string transient_failure_reason(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_wait_for_ready(false);
  // With wait_for_ready off, a channel in transient failure fails the call at once; the two-second
  // deadline bounds the call if the channel has meanwhile started connecting again.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
  grpc::CompletionQueue queue;
  const grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  grpc::Status status;
  auto call = stub.PrepareUnaryCall(&context, "/grpc.health.v1.Health/Check", request, &queue);
  call->StartCall();
  // A null tag is enough: this queue has only this one operation, so the first event Next returns
  // is its completion.
  call->Finish(&response, &status, nullptr);
  void* tag = nullptr;
  bool ok = false;
  queue.Next(&tag, &ok);
  // The queue must be shut down and drained before it is destroyed at the end of the function.
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  // Only an UNAVAILABLE status with text is taken as the connect reason; any other outcome, such
  // as a call that reached a server after all, gives the generic text.
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE && !status.error_message().empty()) {
    return status.error_message();
  }
  return "connection failed";
}

// The failure of a connect that did not become ready; for https the TLS
// handshake is repeated to name a certificate problem.
base::Error connect_failure(const std::shared_ptr<grpc::Channel>& channel, const ServerUrl& url,
                            const std::string& roots_pem, milliseconds connect_timeout,
                            bool timed_out) {
  if (timed_out) {
    return base::Error("transport error",
                       base::Error("timed out after " + std::to_string(connect_timeout.count()) +
                                   " ms waiting for the connection"));
  }
  // The probe's error replaces gRPC's text only when the handshake fails again; a probe that
  // succeeds falls through to the transient-failure reason.
  if (url.uses_tls()) {
    const auto probe = probe_tls_handshake(url.host, url.effective_port(), roots_pem, connect_timeout);
    if (!probe) return base::Error("transport error", probe.error());
  }
  return base::Error("transport error", base::Error(transient_failure_reason(channel)));
}

}  // namespace

grpc::ChannelArguments sync_channel_arguments(milliseconds connect_timeout) {
  grpc::ChannelArguments arguments;
  add_tcp_keepalive(arguments, kTcpKeepaliveIdle);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, as_ms(kHttp2KeepaliveInterval));
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, as_ms(kHttp2KeepaliveTimeout));
  arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // gRPC gives each connect attempt at least this long.
  arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, as_ms(connect_timeout));
  arguments.SetMaxReceiveMessageSize(-1);
  arguments.SetMaxSendMessageSize(-1);
  // Only the bit for GRPC_COMPRESS_NONE is set, which makes the value 1.
  arguments.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return arguments;
}

base::Result<std::shared_ptr<grpc::Channel>> connect_sync_channel(std::string_view url) {
  return connect_sync_channel(url, kConnectTimeout);
}

// Blocks until the channel is ready, fails, or `connect_timeout` passes.
base::Result<std::shared_ptr<grpc::Channel>> connect_sync_channel(std::string_view url,
                                                                  milliseconds connect_timeout) {
  const std::string text(url);
  auto parsed = parse_server_url(text);
  if (!parsed) return base::fail("invalid sync server url", std::move(parsed).error());

  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  std::string roots_pem;
  if (parsed->uses_tls()) {
    QZ_TRY(const TlsTrustSettings trust, build_client_tls_config());
    // Kept outside the TLS branch so a failed handshake can be probed against the same roots.
    roots_pem = trusted_roots_pem(trust);
    auto tls = tls_credentials(trust, roots_pem);
    if (!tls) return base::fail("failed to configure TLS for sync server", std::move(tls).error());
    credentials = std::move(*tls);
  }

  auto channel = grpc::CreateCustomChannel("dns:///" + parsed->target(), credentials,
                                           sync_channel_arguments(connect_timeout));
  // The deadline is fixed once here, so every state change in the loop shares one connect limit.
  const auto deadline = std::chrono::system_clock::now() + connect_timeout;
  grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
  while (state != GRPC_CHANNEL_READY) {
    // A failure state returns at once, without waiting out the deadline; when WaitForStateChange
    // returns false, the deadline has passed, which counts as a timeout. For example, IDLE,
    // CONNECTING, READY succeeds, while CONNECTING, TRANSIENT_FAILURE fails on the next pass.
    const bool failed = state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN;
    if (failed || !channel->WaitForStateChange(state, deadline)) {
      return std::unexpected(map_connect_error(
          connect_failure(channel, *parsed, roots_pem, connect_timeout, /*timed_out=*/!failed)));
    }
    state = channel->GetState(/*try_to_connect=*/true);
  }
  return channel;
}

}  // namespace quenzil::protocol
