/*
 * Runs the live-event bridge. Bridge keeps one session's fixed inputs. run repeats
 * connect_and_read and then waits with a growing delay, while connect_and_read reads messages
 * until the connection ends, the owner cancels or the session generation changes. Each parsed text
 * event is dispatched by type to a handle overload; document and lock events become activity
 * entries, which record stores in the log, emits as "sync:activity" and passes to desktop
 * notifications. spawn_ws_bridge moves every argument into its thread's lambda, while
 * run_ws_bridge only borrows the cancel token and options for the length of the run.
 */
#include "app/src/ws_bridge/ws_bridge.h"

#include <utility>
#include <variant>

#include "app/src/activity/activity_event.h"
#include "app/src/notifications/activity_notifications.h"
#include "app/src/ws_bridge/event_activity.h"
#include "app/src/ws_bridge/reconnect_backoff.h"
#include "app/src/ws_bridge/server_event.h"
#include "app/src/ws_bridge/ws_address.h"
#include "base/log/log.h"
#include "base/url_display.h"
#include "base/uuid_text.h"

namespace quenzil::app {

namespace {

// Header values may hold tabs but no other control character.
bool is_valid_header_value(std::string_view value) {
  // Every byte of the value is checked, so a newline anywhere in the token refuses the whole
  // subprotocol before a connection is opened; DEL (0x7f) is refused as well.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// One run of the bridge. Every member is const and set once, so nothing carries over between
// attempts except the delay local to run.
class Bridge {
 public:
  Bridge(std::shared_ptr<AppHandle> handle, AppState state, std::string username, std::string ws_url,
         std::string bearer_token, uint64_t generation, const rt::CancelToken& stop,
         const WsBridgeOptions& options)
      : handle_(std::move(handle)),
        state_(std::move(state)),
        username_(std::move(username)),
        ws_url_(std::move(ws_url)),
        bearer_token_(std::move(bearer_token)),
        generation_(generation),
        stop_(stop),
        options_(options) {}

  void run() {
    warn_if_clear_text();
    // The delay grows through next_reconnect_delay after each wait that times out, and drops back
    // to kReconnectStartMs after a reconnect_now notice. The tests observe 500ms doubling up to
    // 30000ms.
    uint64_t delay = kReconnectStartMs;
    for (;;) {
      // Checked before every attempt, so a cancelled or superseded bridge never opens another
      // connection.
      if (stop_.is_cancelled()) return;
      if (stale()) return log_stale();
      QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: connecting to {}", base::url_for_display(ws_url_));
      const Outcome outcome = connect_and_read();
      switch (outcome.end) {
        case End::kStopped: return;
        case End::kStale: return log_stale();
        // A clean end waits with the same growing delay as a failure; only the log level and
        // wording differ.
        case End::kClean: QZ_LOG_WARN(kWsBridgeLogTarget, "WS bridge: connection closed, reconnecting in {}ms", delay); break;
        case End::kFailed:
          QZ_LOG_ERROR(kWsBridgeLogTarget, "WS bridge: error: {}, reconnecting in {}ms", outcome.error, delay);
          break;
      }
      // The wait ends early on reconnect_now or on cancellation, and it runs on state_.clock so
      // tests can drive it. Example: a wait of 2000ms that times out makes the next one 4000ms,
      // but a notice during it resets the next one to the start.
      switch (state_.reconnect_now->wait_for(*state_.clock, delay, stop_)) {
        case rt::NotifyWait::kCancelled: return;
        case rt::NotifyWait::kTimedOut: delay = next_reconnect_delay(delay); break;
        case rt::NotifyWait::kNotified: delay = kReconnectStartMs; break;
      }
    }
  }

 private:
  // kClean covers a server close frame and an end of stream; kFailed carries its description in
  // error; kStale and kStopped end run.
  enum class End { kClean, kFailed, kStale, kStopped };
  struct Outcome {
    End end;
    std::string error;  // the description, for kFailed
  };

  // The whole error chain is flattened into one string, which run logs after "error:".
  static Outcome failed(const base::Error& error) { return {End::kFailed, base::format_error_chain(error)}; }

  // Compares for equality only: any change to the shared counter marks this bridge stale,
  // whichever way it moved.
  bool stale() const { return state_.session_generation->load() != generation_; }
  void log_stale() const { QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: stopping stale session generation {}", generation_); }

  // Runs once per run(), separately from the parse in connect_and_read, so a plain-text remote
  // host is warned about once however many attempts follow. An address that does not parse gives
  // no warning here; instead it fails every attempt.
  void warn_if_clear_text() const {
    const auto address = parse_ws_url(ws_url_);
    if (address && !address->secure && !is_loopback_host(address->host)) {
      QZ_LOG_WARN(kWsBridgeLogTarget, "WS bridge: {} is not encrypted; the sign-in token travels in clear text",
             base::url_for_display(ws_url_));
    }
  }

  Outcome connect_and_read() {
    const auto address = parse_ws_url(ws_url_);
    if (!address) return failed(address.error());
    // The token travels only inside this subprotocol value; no log line in this file includes it.
    const std::string subprotocol = "bearer." + bearer_token_;
    // A refused token fails every attempt without a network request, and each failure is retried
    // with the normal back-off.
    if (!is_valid_header_value(subprotocol)) {
      return failed(base::Error("the bearer token holds a control character and cannot be sent"));
    }
    auto on_ping = [](size_t length) { QZ_LOG_DEBUG(kWsBridgeLogTarget, "WS bridge: ping ({} bytes)", length); };
    auto connection = open_ws_connection(*address, subprotocol, options_.tls, options_.timeouts, on_ping, stop_);
    // Cancellation is checked before the open's result, so a stop during the handshake ends as
    // kStopped even when the open also failed.
    if (stop_.is_cancelled()) return {End::kStopped, {}};
    if (!connection) return failed(connection.error());
    QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: connected");
    // Called after each successful open, on this thread, before any message is read.
    if (options_.on_connected) options_.on_connected();
    for (;;) {
      // Checking staleness before the blocking read closes a connection whose session moved on
      // while the previous message was being handled.
      if (stale()) {
        (*connection)->close();
        return {End::kStale, {}};
      }
      auto message = (*connection)->read();
      // Cancellation wins over a read error, so the interrupted read of a stopping bridge is not
      // logged as a failure.
      if (stop_.is_cancelled()) return {End::kStopped, {}};
      if (!message) return failed(message.error());
      // A message that arrives after the session moved on belongs to an
      // account that may be signed out: it is not acted on.
      if (stale()) {
        (*connection)->close();
        return {End::kStale, {}};
      }
      switch (message->kind) {
        case WsMessage::Kind::kText: handle_text(message->payload); break;
        // Binary frames are read and dropped without a log line, and the connection stays open.
        case WsMessage::Kind::kBinary: break;
        case WsMessage::Kind::kClose: QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: server closed"); return {End::kClean, {}};
        // An end of stream without a close frame is treated as a clean end, just without the
        // "server closed" line.
        case WsMessage::Kind::kEnd: return {End::kClean, {}};
      }
    }
  }

  // Text that does not parse is logged at debug with the whole message and skipped; the connection
  // is kept.
  void handle_text(const std::string& text) {
    auto event = parse_server_event(text);
    if (!event) {
      QZ_LOG_DEBUG(kWsBridgeLogTarget, "WS bridge: unparseable ({}): {}", event.error().message(), text);
      return;
    }
    // std::visit picks the handle overload that matches the event's alternative type.
    std::visit([this](const auto& e) { handle(e); }, event->value);
  }

  void handle(const ServerEvent::Connected& event) {
    QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: authenticated as {}", event.username);
  }

  void handle(const ServerEvent::PresenceUpdate& event) {
    QZ_LOG_DEBUG(kWsBridgeLogTarget, "WS bridge: presence action={} item={} user={}", event.action,
           base::uuid_text(event.item_id), event.username);
  }

  void handle(const ServerEvent::DocumentChanged& event) {
    QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: document_{} file={} by={}", event.change_type, event.file_name, event.by_user);
    // The id is taken from the log while the entry is built, so ids rise in arrival order. Only
    // document changes wake the daemon, once per event and after the entry is recorded.
    record(document_activity(event, username_, state_.activity_log->take_id()));
    state_.daemon_wake->notify_one();
  }

  void handle(const ServerEvent::LockChanged& event) {
    QZ_LOG_INFO(kWsBridgeLogTarget, "WS bridge: lock_{} file={} by={}", event.action, event.file_name,
           event.username ? std::string_view(*event.username) : std::string_view("unknown"));
    record(lock_activity(event, username_, state_.activity_log->take_id()));
  }

  void record(ActivityEvent entry) {
    // The entry is stored in the log, then emitted to the front end, then passed on for
    // notification; the notification switches come from the state's data folder.
    state_.activity_log->push(entry);
    emit_json_event(*handle_, "sync:activity", activity_event_json(entry));
    notify_activity(*handle_, state_, entry);
  }

  const std::shared_ptr<AppHandle> handle_;
  const AppState state_;
  const std::string username_;
  const std::string ws_url_;
  const std::string bearer_token_;
  const uint64_t generation_;
  // These two are references, so whoever calls run_ws_bridge must keep both alive until it
  // returns. spawn_ws_bridge does this by keeping options inside its lambda.
  const rt::CancelToken& stop_;
  const WsBridgeOptions& options_;
};

}  // namespace

void run_ws_bridge(std::shared_ptr<AppHandle> handle, AppState state, std::string username,
                   std::string ws_url, std::string bearer_token, uint64_t generation,
                   const rt::CancelToken& stop, const WsBridgeOptions& options) {
  Bridge(std::move(handle), std::move(state), std::move(username), std::move(ws_url),
         std::move(bearer_token), generation, stop, options)
      .run();
}

rt::NamedThread spawn_ws_bridge(std::shared_ptr<AppHandle> handle, AppState state, std::string username,
                                std::string ws_url, std::string bearer_token, uint64_t generation,
                                WsBridgeOptions options) {
  // The lambda is mutable so its captures can be moved into run_ws_bridge on its single call; the
  // thread supplies the cancel token.
  return rt::NamedThread(
      "ws-bridge", [handle = std::move(handle), state = std::move(state), username = std::move(username),
                    ws_url = std::move(ws_url), bearer_token = std::move(bearer_token), generation,
                    options = std::move(options)](const rt::CancelToken& stop) mutable {
        run_ws_bridge(std::move(handle), std::move(state), std::move(username), std::move(ws_url),
                      std::move(bearer_token), generation, stop, options);
      });
}

}  // namespace quenzil::app
