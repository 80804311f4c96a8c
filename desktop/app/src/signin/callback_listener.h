// The one-shot loopback listener the browser comes back to after a browser
// sign-in: bound to 127.0.0.1 on a port the system picks, it takes the
// first connection that sends a GET request line (whatever path it asks
// for, from whichever local program) as the browser, answers it and then
// closes. Browsers open spare connections that send nothing, or send their
// request on another one, so every connection is served until then; but
// none for long, and never at the cost of a newcomer, so idle connections
// from any local program cannot keep the browser out. The browser sign-in
// binds one per attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/src/signin/browser_address.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/rt/cancel.h"

namespace quenzil::app {

class CallbackListener {
 public:
  // Connections held open at once; a newcomer beyond them takes the place
  // of the oldest one that has sent nothing yet (or else of the oldest).
  static constexpr size_t kMaxOpenConnections = 16;
  // How long a connection has to send its request line before it is closed.
  static constexpr uint64_t kRequestLineLimitMs = 5'000;

  // Errors: the operating system's text.
  static base::Result<CallbackListener> bind_loopback();

  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&& other) noexcept;
  ~CallbackListener();

  // The port the system picked. Errors: the operating system's text.
  base::Result<uint16_t> port() const;

  // Until `deadline` on `clock`, accepts connections and reads each until
  // its request line is complete (at most 4096 bytes). The first whose line
  // is a GET (is_callback_request_line) is the browser: it is answered with
  // the page for `provider_label`. Any other line is answered 400 and
  // closed; a connection that ends, or sends 4096 bytes, without a line, or
  // has not sent its line `line_limit_ms` after it was accepted, or loses
  // its place to a newcomer (kMaxOpenConnections), is closed without an
  // answer; in all these cases waiting goes on. Every connection and the
  // listener are closed on the way out. Errors: "Timed out waiting for
  // browser sign-in to complete"; "Browser sign-in was cancelled" once
  // `stop` is cancelled (at once when it already is); those of
  // callback_values (the browser's connection is then closed without an
  // answer); the operating system's text.
  base::Result<CallbackValues> wait_for_desktop_callback(std::string_view provider_label,
                                                         const base::Clock& clock, uint64_t deadline,
                                                         const rt::CancelToken& stop = {},
                                                         uint64_t line_limit_ms = kRequestLineLimitMs) &&;

 private:
  explicit CallbackListener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quenzil::app
