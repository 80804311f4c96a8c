/*
 * Runs the headless application against loopback test servers and serves the built interface to a
 * browser, with control requests for seeding state and reading what happened. start brings up the
 * sync and HTTP servers on one port and seeds the drive. It then creates and starts the
 * AppRuntime, builds the shell and the InvocationBridge, and starts the PageServer last; the page
 * server's invoke and control handlers reach back into Impl through a raw pointer. Page calls flow
 * from the PageServer to the InvocationBridge, then to dispatch_command with a HostShell call
 * host, while application events flow from PageAppHandle to the page server's broadcast. Control
 * routes write directly into the AppState's status, activity log and conflicts, or into the
 * running engine.
 */
#include "testing/browser_host/browser_test_host.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "app/src/activity/activity_event.h"
#include "app/src/desktop/xdg_autostart.h"
#include "app/src/dispatch/dispatch.h"
#include "app/src/sync_files/conflict_records.h"
#include "app/src/paths/paths.h"
#include "app/src/status_publish/emit_status.h"
#include "app/src/startup/app_runtime.h"
#include "app/src/state/app_state.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "base/file_system.h"
#include "base/rfc3339_text.h"
#include "sync-client/src/engine/shared_engine.h"
#include "sync-client/src/store/pending_mutation.h"
#include "testing/browser_host/host_shell.h"
#include "testing/browser_host/invocation_bridge.h"
#include "testing/browser_host/page_server.h"
#include "testing/http_test_server.h"
#include "testing/one_port_servers.h"
#include "testing/sync_test_server.h"

namespace quenzil::testkit {

using Json = nlohmann::ordered_json;

namespace {

// Both test servers are given this one token and info() reports it, so a page signed in once
// presents the token both servers expect.
constexpr const char* kToken = "test-token";

// Success replies carry the dumped JSON with status 200; bad_request wraps its text as {"error":
// text} with status 400.
PageReply json_reply(const Json& body) { return PageReply{200, body.dump()}; }
PageReply bad_request(std::string_view text) { return PageReply{400, Json{{"error", std::string(text)}}.dump()}; }

// Tries each enum value from 0 through kPaused and compares its word; a word matching none yields
// nullopt, which set_status turns into a 400.
std::optional<app::SyncState> sync_state_from_word(std::string_view word) {
  for (int i = 0; i <= static_cast<int>(app::SyncState::kPaused); ++i) {
    const auto state = static_cast<app::SyncState>(i);
    if (app::sync_state_word(state) == word) return state;
  }
  return std::nullopt;
}

// The same scan over ActivityKind up to kDaemonStarted; add_activity passes an absent kind here as
// the empty string.
std::optional<app::ActivityKind> activity_kind_from_word(std::string_view word) {
  for (int i = 0; i <= static_cast<int>(app::ActivityKind::kDaemonStarted); ++i) {
    const auto kind = static_cast<app::ActivityKind>(i);
    if (app::activity_kind_to_str(kind) == word) return kind;
  }
  return std::nullopt;
}

// A missing key and an explicit null both give nullopt, so a caller clears a field by sending
// null; a non-string value throws a json exception, which control reports as 400.
std::optional<std::string> optional_text(const Json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  return body[key].get<std::string>();
}

}  // namespace

// Owns everything the host started; the lambdas made in start capture a raw pointer to it, so it
// must stay alive at its address until stop has run.
struct BrowserTestHost::Impl {
  std::unique_ptr<SyncTestServer> sync;
  std::unique_ptr<HttpTestServer> http;
  std::unique_ptr<PageServer> page;
  std::shared_ptr<PageAppHandle> app;
  std::shared_ptr<HostShell> shell;
  // The on-demand file service outlives the application that runs on it.
  std::unique_ptr<cfapi::platform::SimPlatform> ondemand;
  std::unique_ptr<app::AppRuntime> application;
  // Empty until the application exists, then filled from the runtime's state before the runtime
  // starts.
  std::optional<app::AppState> state;
  std::unique_ptr<InvocationBridge> bridge;
  // Counters for the ids of seeded conflicts and failed changes, starting at 1: the first conflict
  // is "conflict-1" and the first failed change is "seeded-1".
  uint64_t next_conflict = 1;
  uint64_t next_failed_change = 1;

  PageReply control(std::string_view method, std::string_view path, std::string_view text);
  PageReply set_status(const Json& body);
  PageReply add_activity(const Json& body);
  PageReply add_conflict(const Json& body);
  PageReply add_failed_change(const Json& body);
  Json server_requests() const;
};

// Starts from the current snapshot, so only the keys present in the body change; for example,
// {"pendingCount":3} leaves the state and the other counts as they were. Sending "lastSyncAt":
// null clears the value, because the key check comes before optional_text.
PageReply BrowserTestHost::Impl::set_status(const Json& body) {
  app::StatusSnapshot snapshot = state->status->get();
  if (body.contains("state")) {
    const auto word = body["state"].get<std::string>();
    const auto parsed = sync_state_from_word(word);
    if (!parsed) return bad_request("unknown state " + word);
    snapshot.state = *parsed;
  }
  if (body.contains("pendingCount")) snapshot.pending_count = body["pendingCount"].get<uint64_t>();
  if (body.contains("failedCount")) snapshot.failed_count = body["failedCount"].get<uint64_t>();
  if (body.contains("conflictCount")) snapshot.conflict_count = body["conflictCount"].get<uint64_t>();
  if (body.contains("lastSyncAt")) snapshot.last_sync_at = optional_text(body, "lastSyncAt");
  if (body.contains("lastError")) snapshot.last_error = optional_text(body, "lastError");
  if (body.contains("syncRootDisplay")) snapshot.sync_root_display = body["syncRootDisplay"].get<std::string>();
  // Without an explicit updatedAt, the snapshot is stamped with the AppState clock.
  snapshot.updated_at =
      body.contains("updatedAt") ? body["updatedAt"].get<std::string>() : base::rfc3339_now(*state->clock);
  // Hands the snapshot to app::emit_status with the page handle and the state; the reply is the
  // snapshot's JSON form.
  app::emit_status(snapshot, *app, *state);
  return json_reply(app::status_snapshot_json(snapshot));
}

// Builds one event, stores it in the activity log and then broadcasts it as "sync:activity"; the
// id is taken from the log before the push and returned so a test can refer to the event.
PageReply BrowserTestHost::Impl::add_activity(const Json& body) {
  const auto kind = activity_kind_from_word(body.value("kind", std::string()));
  if (!kind) return bad_request("unknown activity kind");
  app::ActivityEvent event;
  event.id = state->activity_log->take_id();
  // at defaults to now on the AppState clock; fileName defaults to empty and isMine to false.
  event.at = body.contains("at") ? body["at"].get<std::string>() : base::rfc3339_now(*state->clock);
  event.kind = *kind;
  event.file_name = body.value("fileName", std::string());
  event.by_user = optional_text(body, "byUser");
  event.space_name = optional_text(body, "spaceName");
  event.is_mine = body.value("isMine", false);
  event.detail = optional_text(body, "detail");
  state->activity_log->push(event);
  app::emit_json_event(*app, "sync:activity", app::activity_event_json(event));
  return json_reply(Json{{"id", event.id}});
}

// Seeds a pending conflict record with the fixed server revision "r1" and a detection time of now;
// no event is emitted here.
PageReply BrowserTestHost::Impl::add_conflict(const Json& body) {
  app::ConflictRecord record;
  record.item_id = "conflict-" + std::to_string(next_conflict++);
  record.path = body.value("fileName", std::string());
  record.server_revision = "r1";
  record.conflict_copy_path = body.value("conflictedCopyName", std::string());
  record.detected_at = base::rfc3339_now(*state->clock);
  record.status = "pending";
  {
    auto conflicts = state->conflicts->lock();
    app::replace_conflict_record(*conflicts, std::move(record));
  }
  return json_reply(Json::object());
}

// A change the running session gave up on, as its engine records one after
// a final failure; saved with the engine's state.
PageReply BrowserTestHost::Impl::add_failed_change(const Json& body) {
  // Copies the optional engine handle out while its holder is locked, so that lock is already
  // released before the engine's own lock is taken below; without a running session the answer is
  // 409.
  std::optional<engine::SharedEngine> running = *state->engine->lock();
  if (!running) return PageReply{409, R"({"error":"no sync session runs"})"};
  // kind defaults to upload; every kind uses the placeholder parent "seeded-parent" (a move also
  // uses the item "seeded-item"), and fileName is passed as the name, which for delete is the
  // request's first field.
  const std::string kind = body.value("kind", std::string("upload"));
  const std::string name = body.value("fileName", std::string());
  store::PendingMutation mutation;
  if (kind == "upload") {
    mutation = store::QueuedUpload{store::UploadRequest{std::nullopt, "seeded-parent", name, std::nullopt,
                                                        "application/octet-stream"},
                                   {},
                                   0,
                                   std::nullopt};
  } else if (kind == "create_folder") {
    mutation = store::CreateFolderInput{"seeded-parent", name};
  } else if (kind == "move") {
    mutation = store::MoveRequest{"seeded-item", "seeded-parent", name, std::nullopt};
  } else if (kind == "delete") {
    mutation = store::DeleteRequest{name, std::nullopt};
  } else {
    return bad_request("unknown kind " + kind);
  }
  // One timestamp serves as the queued, last-attempt and failed time; attemptCount defaults to 5
  // and the failure is marked Terminal.
  const uint64_t now_ms = state->clock->now_ms();
  store::FailedMutationRecord record;
  record.mutation_id = "seeded-" + std::to_string(next_failed_change++);
  record.queued_at_ms = now_ms;
  record.attempt_count = body.value("attemptCount", 5u);
  record.last_attempt_at_ms = now_ms;
  record.failed_at_ms = now_ms;
  record.failure_kind = store::FailureKind::Terminal;
  record.mutation = std::move(mutation);
  record.message = body.value("errorMessage", std::string());
  // The id is copied before the record is moved into the engine's list.
  const std::string id = record.mutation_id;
  {
    // The record is appended under the engine lock and persisted at once, so it is part of the
    // saved engine state; a persist error is reported as 400 with its message.
    auto engine = running->lock();
    engine->failed_mutations().push_back(std::move(record));
    if (auto saved = engine->persist_state(); !saved) return bad_request(saved.error().message());
  }
  return json_reply(Json{{"mutationId", id}});
}

// Lists every request each test server has seen: HTTP ones with method, path and Authorization
// header, gRPC ones with method path and authorization metadata; a missing header shows as the
// empty string.
Json BrowserTestHost::Impl::server_requests() const {
  Json http_calls = Json::array();
  for (const auto& request : http->requests().all()) {
    http_calls.push_back(Json{{"method", request.method},
                              {"path", std::string(request.path())},
                              {"authorization", request.header("Authorization").value_or("")}});
  }
  Json sync_calls = Json::array();
  for (const auto& call : sync->requests().all()) {
    sync_calls.push_back(Json{{"method", call.method_path}, {"authorization", call.header("authorization").value_or("")}});
  }
  return Json{{"http", std::move(http_calls)}, {"grpc", std::move(sync_calls)}};
}

// An empty body counts as {}; parsing without exceptions turns bad JSON into a discarded value,
// which is answered with 400 before any route runs.
PageReply BrowserTestHost::Impl::control(std::string_view method, std::string_view path, std::string_view text) {
  const Json body = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
  if (body.is_discarded()) return bad_request("the body is not JSON");
  // Assumes the path begins with "/control/"; the route name is whatever follows it.
  const std::string_view name = path.substr(std::string_view("/control/").size());
  // body.at and get throw on a missing or mistyped key; the catch below turns that into a 400
  // carrying the library's message.
  try {
    // The four read routes answer only GET. Any other non-POST request then gets 404, and a POST
    // to a read route's name matches nothing below and also gets 404.
    if (method == "GET" && name == "invocations") return json_reply(bridge->invocations());
    if (method == "GET" && name == "unanswered") return json_reply(Json{{"count", bridge->unanswered()}});
    if (method == "GET" && name == "shell") return json_reply(shell->record());
    if (method == "GET" && name == "server-requests") return json_reply(server_requests());
    if (method != "POST") return PageReply{404, R"({"error":"no such control"})"};
    if (name == "folder-answer") {
      // Queues one answer for the next pick_folder op; a null or absent path queues nullopt, which
      // the bridge answers as ok:null.
      bridge->queue_folder_answer(optional_text(body, "path"));
    } else if (name == "fail") {
      // A text makes every later call of cmd fail with that text; no text lifts the failure.
      bridge->fail(body.at("cmd").get<std::string>(), optional_text(body, "text"));
    } else if (name == "browser") {
      const auto mode = body.at("mode").get<std::string>();
      if (mode == "visits") {
        app->set_browser(PageAppHandle::Browser::kVisits);
      } else if (mode == "opens") {
        app->set_browser(PageAppHandle::Browser::kOpens);
      } else if (mode == "none") {
        app->set_browser(PageAppHandle::Browser::kNone);
      } else {
        return bad_request("unknown browser mode " + mode);
      }
    } else if (name == "hold") {
      bridge->hold(body.at("cmd").get<std::string>());
    } else if (name == "held") {
      return json_reply(Json{{"count", bridge->held(body.at("cmd").get<std::string>())}});
    } else if (name == "release") {
      const auto cmd = body.at("cmd").get<std::string>();
      // which defaults to all. newest releases only the latest held answer and keeps the hold on;
      // all releases every held answer and stops holding.
      if (body.value("which", std::string("all")) == "newest") {
        bridge->release_newest(cmd);
      } else {
        bridge->release_all(cmd);
      }
    } else if (name == "emit") {
      // The payload is re-serialised and sent as one event through the page handle; an error from
      // the handle becomes a 500.
      if (base::Status sent = app->emit_event(body.at("name").get<std::string>(), body.at("payload").dump()); !sent) {
        return PageReply{500, Json{{"error", base::format_error_chain(sent.error())}}.dump()};
      }
    } else if (name == "http-script") {
      // replace clears earlier scripted answers first; times defaults to 1.
      if (body.value("replace", false)) http->script().clear();
      http->script().answer_next(body.at("path").get<std::string>(), body.at("status").get<int>(),
                                 body.at("body").get<std::string>(), body.value("times", 1));
    } else if (name == "status") {
      return set_status(body);
    } else if (name == "activity") {
      return add_activity(body);
    } else if (name == "conflict") {
      return add_conflict(body);
    } else if (name == "failed-change") {
      return add_failed_change(body);
    } else {
      return PageReply{404, R"({"error":"no such control"})"};
    }
  } catch (const nlohmann::json::exception& error) {
    return bad_request(error.what());
  }
  // Every POST route that returns nothing of its own answers {}.
  return json_reply(Json::object());
}

BrowserTestHost::BrowserTestHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop does nothing once it has run, so the destructor's call after an explicit stop has no
// effect.
BrowserTestHost::~BrowserTestHost() { stop(); }

base::Result<std::unique_ptr<BrowserTestHost>> BrowserTestHost::start(BrowserTestHostOptions options) {
  auto impl = std::make_unique<Impl>();
  // One address for sign-in and sync, as a real server has it: a new
  // account syncs with no address of its own for the sync calls.
  SyncTestServerOptions sync_options;
  sync_options.token = kToken;
  HttpTestServerOptions http_options;
  http_options.account.token = kToken;
  // Both servers share one port; on failure nothing has been stored in impl yet.
  auto servers = start_one_port_servers(std::move(sync_options), std::move(http_options));
  if (!servers) return base::fail("failed to start the test server", servers.error());
  impl->sync = std::move(servers->sync_server);
  impl->http = std::move(servers->http_server);
  // seed runs on the drive model before the application is created, and a seed error aborts start.
  if (options.seed) {
    if (auto seeded = options.seed(impl->sync->model()); !seeded) {
      return base::fail("failed to seed the drive", seeded.error());
    }
  }

  // A raw pointer for the callbacks below; the Impl it points to is owned by the returned host.
  Impl* host = impl.get();
  // Events are dropped while there is no page server, that is, before start finishes and after
  // stop resets it.
  impl->app = std::make_shared<PageAppHandle>([host](std::string_view name, std::string_view payload) {
    if (host->page) host->page->broadcast(name, payload);
  });
  // The application as the process starts it, without a window: the data
  // folder the environment names, the saved settings and sign-in, a
  // session for a set-up account.
  auto resolved = app::resolve_data_dir(std::nullopt, app::UserDirs::from_environment());
  if (!resolved) return base::fail("failed to find the data folder", resolved.error());
  const std::filesystem::path data_dir = *resolved;
  cfapi::platform::SimOptions sim_options;
  // The simulated on-demand platform keeps its outside folder under the data folder; it is made
  // before the application because only a raw pointer to it is handed over.
  sim_options.outside_dir = data_dir / "ondemand-outside";
  impl->ondemand = std::make_unique<cfapi::platform::SimPlatform>(sim_options);
  auto application = app::AppRuntime::create(
      impl->app, app::HeadlessOptions{.data_dir = data_dir,
                                      .clock = nullptr,
                                      .fs = nullptr,
                                      .daemon = {},
                                      .ondemand_platform = impl->ondemand.get(),
                                      .bridge = {}});
  if (!application) return base::fail("failed to create the application", application.error());
  impl->application = std::move(*application);
  impl->state.emplace(impl->application->state());
  impl->application->start();
  // Launch at login writes a desktop autostart entry under the environment's autostart folder,
  // with the command line quenzil --minimized.
  impl->shell = std::make_shared<HostShell>(
      impl->app, std::make_shared<app::XdgAutostart>(impl->state->fs, app::autostart_folder_from_environment(),
                                                     std::vector<std::string>{"quenzil", "--minimized"}));

  InvocationBridge::Parts parts;
  // dispatch_command returns false for a name it does not know; the call then still gets exactly
  // one answer, a failure that names the command.
  parts.dispatch = [host](std::string name, std::optional<Json> args, std::shared_ptr<app::CommandHost> call_host) {
    app::CommandCall call{name, std::move(args), call_host};
    if (!app::dispatch_command(*host->state, std::move(call))) {
      call_host->deliver(app::CommandAnswer::failure(app::unknown_command_text(name)));
    }
  };
  // Each call gets its own host, carrying the page's label and that call's delivery callback.
  parts.make_host = [host](std::string label, std::function<void(app::CommandAnswer)> deliver) {
    return host->shell->host_for(std::move(label), std::move(deliver));
  };
  impl->bridge = std::make_unique<InvocationBridge>(std::move(parts));

  PageServerHandlers handlers;
  handlers.invoke = [host](std::string body, std::function<void(std::string)> answer) {
    host->bridge->invoke(body, std::move(answer));
  };
  handlers.control = [host](std::string_view method, std::string_view path, std::string_view body) {
    return host->control(method, path, body);
  };
  // The page server starts last, so no page request can arrive before the bridge and the shell
  // exist.
  auto page = PageServer::start(options.dist_dir, std::move(handlers));
  if (!page) return base::fail("failed to serve the page", page.error());
  impl->page = std::move(*page);
  return std::unique_ptr<BrowserTestHost>(new BrowserTestHost(std::move(impl)));
}

// The credentials are those of a default TestAccount, as the HTTP server was given; HOME falls
// back to the empty string when it is unset.
Json BrowserTestHost::info() const {
  const char* home = std::getenv("HOME");
  return Json{{"url", impl_->page->url()},
              {"serverUrl", impl_->http->url()},
              {"grpcUrl", impl_->sync->url()},
              {"username", TestAccount{}.username},
              {"password", TestAccount{}.password},
              {"token", kToken},
              {"dataDir", impl_->state->data_dir.string()},
              {"home", home ? home : ""}};
}

void BrowserTestHost::stop() {
  // The page check makes a second call, such as the destructor's after an explicit stop, do
  // nothing.
  if (!impl_ || !impl_->page) return;
  impl_->page->stop();
  // Every page is gone: the session ends, then a browser sign-in's visits.
  impl_->application->stop();
  // Joins any browser-visit threads, whose fetches go to loopback addresses, before the test
  // servers they may be talking to are stopped.
  impl_->app->stop();
  impl_->http->stop();
  impl_->sync->stop();
  // Resetting page marks the host as stopped and makes later broadcasts drop.
  impl_->page.reset();
}

}  // namespace quenzil::testkit
