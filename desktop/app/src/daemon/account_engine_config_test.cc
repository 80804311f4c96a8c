/*
 * Table tests of how the sync address and engine configuration are derived from a sign-in. Only
 * the server address loses its trailing slashes, the gRPC address wins only when present and
 * non-empty, and the token and device fields pass straight into the context.
 */
#include "app/src/daemon/account_engine_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quenzil::app {
namespace {

TEST(SyncServerUrl, DropsEveryTrailingSlashAndNothingElse) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The last two rows pin the edges: a lone "/" trims to an empty string, and only slashes at the
  // very end go, so "/api/" keeps "/api".
  const Case cases[] = {
      {"https://drive.example.com", "https://drive.example.com"},
      {"https://drive.example.com/", "https://drive.example.com"},
      {"https://drive.example.com///", "https://drive.example.com"},
      {"https://drive.example.com/api/", "https://drive.example.com/api"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sync_server_url(c.in), c.want);
  }
}

TEST(SyncEngineConfig, TakesTheGrpcUrlOnlyWhenPresentAndNotEmpty) {
  struct Case {
    std::optional<std::string> grpc_url;
    std::string_view want;
  };
  // The present row keeps its trailing slash, which shows grpc_url never passes through
  // sync_server_url; the nullopt and empty rows both fall back to the trimmed server address.
  const Case cases[] = {
      {std::nullopt, "https://drive.example.com"},
      {std::string(), "https://drive.example.com"},
      {std::string("http://127.0.0.1:50051/"), "http://127.0.0.1:50051/"},  // taken as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grpc_url.value_or("<none>"));
    AuthConfig auth;
    // Two trailing slashes here, so the fallback rows also prove the trimming.
    auth.server_url = "https://drive.example.com//";
    auth.grpc_url = c.grpc_url;
    EXPECT_EQ(sync_engine_config(auth).server_url, c.want);
  }
}

TEST(SyncEngineConfig, CarriesTheTokenAndTheDeviceAsWindowsClient) {
  AuthConfig auth;
  auth.server_url = "https://drive.example.com";
  auth.bearer_token = "tok-123";
  // Set but absent from the expected context: only device id and name, with platform and version,
  // make up the RequestContext.
  auth.username = "ada";
  auth.device_id = "dev-1";
  auth.device_name = "Ada's laptop";
  const engine::SyncEngineConfig config = sync_engine_config(auth);
  EXPECT_EQ(config.bearer_token, "tok-123");
  EXPECT_EQ(config.context, (protocol::RequestContext{"dev-1", "Ada's laptop", "Windows", "0.1.0"}));
}

}  // namespace
}  // namespace quenzil::app
