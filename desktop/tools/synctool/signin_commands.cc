// The sign-in commands: `login` signs in with a password and `browser-login`
// through the browser, as the client's setup screen does, writing
// "auth.json" and "device_id" into the data folder (the client's own unless
// --data-dir names another) and, once the server has accepted another
// account than the one signed in there, resetting its local sync state. No
// browser is opened: `browser-login` prints the address it would open and
// waits for a browser (or a developer with curl) to come back.
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/src/auth/auth_config_file.h"
#include "app/src/paths/paths.h"
#include "app/src/signin/browser_sign_in.h"
#include "app/src/signin/password_sign_in.h"
#include "commands.h"
#include "sync-client/src/protocol/server_url.h"
#include "data_dir_flag.h"
#include "tool_state.h"

namespace quenzil::tools {

namespace {

// The shell's stand-in: windows to tell there are none, and a browser
// address is shown to the developer instead of opened.
class ToolAppHandle final : public app::AppHandle {
 public:
  base::Status emit_event(std::string_view, std::string_view) override { return {}; }
  base::Status show_notification(std::string_view, std::string_view) override { return {}; }
  base::Status open_url(std::string_view url) override {
    std::cout << "open: " << url << std::endl;
    if (!std::cout) return base::fail("could not print the browser address");
    return {};
  }
};

app::SignInPlaces places() {
  return app::SignInPlaces{.default_sync_root = app::default_sync_folder()};
}

// The state of a sign-in into the data folder the flags name, made first or
// closed to other users (0700), holding the account its "auth.json" holds:
// signing in again as that user on that server is a re-connection that keeps
// the local state. A file that cannot be read counts as nobody signed in.
base::Result<app::AppState> sign_in_state(const ToolContext& tool, const Arguments& flags) {
  QZ_TRY(const std::filesystem::path data_dir, data_dir_flag(flags));
  QZ_TRY_VOID(app::ensure_private_dir(tool.fs, data_dir));
  app::AppState state = tool_app_state(tool, data_dir);
  if (auto held = app::load_auth_config(tool.fs, app::auth_config_path(data_dir)); held && *held) {
    state.auth_config->set(std::move(**held));
  }
  return state;
}

// The answer as one JSON line, or the error (the text the web interface
// would show, then why: "could not reach <url>: <the HTTP client's reason>")
// and exit code 1.
int print_answer(const base::Result<app::SignedInUser>& user) {
  if (!user) return report_error(user.error());
  std::cout << app::signed_in_user_json(*user).dump() << "\n";
  return std::cout.flush() ? 0 : 1;
}

// A deployment whose sync service listens at an address of its own (the
// test server's gRPC port): the signed-in record's "grpc_url", saved as the
// sign-in saved the rest.
base::Status set_grpc_url(const ToolContext& tool, const app::AppState& state, const std::string& url) {
  std::optional<app::AuthConfig> config = state.auth_config->get();
  if (!config) return base::fail("nobody is signed in");
  config->grpc_url = url;
  QZ_TRY_VOID(app::save_auth_config(tool.fs, app::auth_config_path(state.data_dir), *config));
  state.auth_config->set(std::move(*config));
  return {};
}

int run_login(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags = parse_arguments({.flags = {required_flag("--server"), required_flag("--username"),
                                                required_flag("--password"), optional_flag("--grpc-url"), kDataDirFlag}},
                                     args);
  if (!flags) return usage_error(kLoginCommand, flags.error().message());
  const std::optional<std::string> grpc_url = flags->value("--grpc-url");
  if (grpc_url) {
    if (auto parsed = protocol::parse_server_url(*grpc_url); !parsed) {
      return usage_error(kLoginCommand, "--grpc-url: " + parsed.error().message());
    }
  }
  ToolAppHandle app;
  const auto state = sign_in_state(tool, *flags);
  if (!state) return report_error(state.error());
  const base::Result<app::SignedInUser> user = app::login(
      app, *state, places(), flags->required("--server"), flags->required("--username"), flags->required("--password"));
  if (user && grpc_url) {
    if (auto set = set_grpc_url(tool, *state, *grpc_url); !set) {
      return report_error(set.error().wrap("signed in, but could not save the sync server's address"));
    }
  }
  return print_answer(user);
}

int run_browser_login(const ToolContext& tool, std::span<const std::string> args) {
  const auto flags =
      parse_arguments({.flags = {required_flag("--server"), optional_flag("--provider"), kDataDirFlag}}, args);
  if (!flags) return usage_error(kBrowserLoginCommand, flags.error().message());
  ToolAppHandle app;
  const auto state = sign_in_state(tool, *flags);
  if (!state) return report_error(state.error());
  const std::optional<std::string> provider = flags->value("--provider");
  return print_answer(app::begin_external_login(
      app, *state, places(), flags->required("--server"),
      provider ? std::optional<std::string_view>(*provider) : std::nullopt));
}

}  // namespace

const Command kLoginCommand{
    "login",
    "login --server URL --username U --password P [--grpc-url URL] [--data-dir DIR]\n"
    "                         sign in with a password; prints the user as JSON; --grpc-url\n"
    "                         records the sync server's own address (else the sign-in's is used)",
    run_login};

const Command kBrowserLoginCommand{
    "browser-login",
    "browser-login --server URL [--provider ID] [--data-dir DIR]\n"
    "                         sign in through the browser: prints \"open: <address>\", waits\n"
    "                         for the browser to come back, prints the user as JSON",
    run_browser_login};

}  // namespace quenzil::tools
