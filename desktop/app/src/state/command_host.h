// The shell's side of one command call from the web interface: the window
// that called, the one answer it waits for, and what command bodies ask of
// the desktop (events through the application handle, opening a folder,
// launch at login, ending the application). The window program, the
// windowless application (`quenzil-synctool app`) and the browser test host
// each implement it; tests use RecordingCommandHost
// (testing/app_state/recording_command_host.h). dispatch_command moves the
// host into the call's task, so it may outlive the window: an answer for a
// window that is gone is the implementation's to drop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/desktop/launch_at_login.h"
#include "app/src/state/app_handle.h"
#include "base/error.h"

namespace quenzil::app {

// A command's answer: the result as compact JSON text ("null" for commands
// without a result), or the error's message, which the page receives as the
// reason its call failed.
struct CommandAnswer {
  bool ok = false;
  std::string text;

  static CommandAnswer success(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandAnswer failure(std::string message) { return {false, std::move(message)}; }
  bool operator==(const CommandAnswer&) const = default;
};

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // The label of the calling window: "main" or "preferences".
  virtual std::string_view window_label() const = 0;
  // Delivers the call's answer. Called exactly once per call, from the
  // call's task (any thread); never fails towards the caller.
  virtual void deliver(CommandAnswer answer) = 0;
  // The application handle: events to every window, notifications. Shared,
  // since a sync session started by a command outlives the call.
  virtual std::shared_ptr<AppHandle> app() const = 0;
  // Opens `folder` in the file manager through the desktop's default
  // handler. The error's message is the command's answer.
  virtual base::Status open_folder(const std::filesystem::path& folder) = 0;
  // Shows and focuses the window `label` ("preferences"), building it when
  // it does not exist. A host without windows does nothing.
  virtual base::Status show_window(std::string_view label) = 0;
  // Closes the window `label` if it exists.
  virtual base::Status close_window(std::string_view label) = 0;
  // The desktop's launch-at-login entry.
  virtual LaunchAtLogin& launch_at_login() = 0;
  // Asks the shell to end the application with `code` once this call is
  // answered; the error when it cannot take the request.
  virtual base::Status exit(int code) = 0;
};

}  // namespace quenzil::app
