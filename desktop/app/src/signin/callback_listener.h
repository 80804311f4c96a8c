// The one-shot loopback listener the browser comes back to after a browser
// sign-in: bound to 127.0.0.1 on a port the system picks, it serves the
// first connection made to it (whatever path it asks for, from whichever
// local program) and then closes. The browser sign-in binds one per attempt.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/src/signin/browser_address.h"
#include "base/clock.h"
#include "base/error.h"

namespace quenzil::app {

class CallbackListener {
 public:
  // Errors: the operating system's text.
  static base::Result<CallbackListener> bind_loopback();

  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&& other) noexcept;
  ~CallbackListener();

  // The port the system picked. Errors: the operating system's text.
  base::Result<uint16_t> port() const;

  // Waits until `deadline` on `clock` for one connection, reads once (at
  // most 4096 bytes; a connection that sends nothing is given up at the
  // same deadline), answers with the page for `provider_label`, and closes
  // the connection and the listener. Errors: "Timed out waiting for browser
  // sign-in to complete"; those of callback_values (the connection is then
  // closed without an answer); the operating system's text.
  base::Result<CallbackValues> wait_for_desktop_callback(std::string_view provider_label,
                                                         const base::Clock& clock,
                                                         uint64_t deadline) &&;

 private:
  explicit CallbackListener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quenzil::app
