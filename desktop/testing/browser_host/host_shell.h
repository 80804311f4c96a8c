// The browser test host's side of the desktop shell: the application handle
// (events go to every page as Server-Sent Events; notifications are kept;
// a browser sign-in's address is visited the way a browser would, following
// its redirects on loopback, unless a test plays a browser that never comes
// back or none at all) and one command host per call (the calling
// page's label; folders opened and windows shown or closed are recorded,
// since the host has no file manager and no windows; launch at login is the
// desktop's autostart entry under the test's own configuration folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/desktop/launch_at_login.h"
#include "app/src/state/app_handle.h"
#include "app/src/state/command_host.h"
#include "base/rt/mutex.h"
#include "base/rt/named_thread.h"

namespace quenzil::testkit {

class HostShell;

class PageAppHandle final : public app::AppHandle {
 public:
  // What opening an address in the browser does.
  enum class Browser : uint8_t {
    kVisits,  // the user signs in: the address is visited
    kOpens,   // the browser opens, but nobody signs in there
    kNone,    // no browser can be opened: open_url fails
  };

  // `broadcast` sends one event to every page.
  explicit PageAppHandle(std::function<void(std::string_view, std::string_view)> broadcast);
  ~PageAppHandle() override;

  base::Status emit_event(std::string_view event, std::string_view payload_json) override;
  base::Status show_notification(std::string_view title, std::string_view body) override;
  // Records the address; with Browser::kVisits, visits a loopback http
  // address on a thread of its own, following up to ten redirects, as the
  // user's browser would; with kNone fails with "could not open the
  // browser: no browser in the test host".
  base::Status open_url(std::string_view url) override;
  void set_browser(Browser browser);

  nlohmann::ordered_json record() const;
  // Waits for the visits still running.
  void stop();

 private:
  std::function<void(std::string_view, std::string_view)> broadcast_;
  mutable rt::Mutex mutex_;
  nlohmann::ordered_json notifications_ GUARDED_BY(mutex_) = nlohmann::ordered_json::array();
  nlohmann::ordered_json urls_ GUARDED_BY(mutex_) = nlohmann::ordered_json::array();
  std::vector<rt::NamedThread> visits_ GUARDED_BY(mutex_);
  Browser browser_ GUARDED_BY(mutex_) = Browser::kVisits;
};

// What every call's host shares: the handle, launch at login, and the
// record of folders opened, windows asked for and exits. Held by a
// shared_ptr: each call's host keeps it, since a call may outlive the page.
class HostShell : public std::enable_shared_from_this<HostShell> {
 public:
  HostShell(std::shared_ptr<PageAppHandle> app, std::shared_ptr<app::LaunchAtLogin> launch_at_login);

  std::shared_ptr<app::CommandHost> host_for(std::string label, std::function<void(app::CommandAnswer)> deliver);
  const std::shared_ptr<PageAppHandle>& app() const { return app_; }

  // {"openedFolders":[...],"windowCalls":["show preferences",...],"exitCodes":[...],
  //  "notifications":[...],"openedUrls":[...]}
  nlohmann::ordered_json record() const;

 private:
  class CallHost;
  void note(std::string_view list, nlohmann::ordered_json value);

  std::shared_ptr<PageAppHandle> app_;
  std::shared_ptr<app::LaunchAtLogin> launch_at_login_;
  mutable rt::Mutex mutex_;
  nlohmann::ordered_json record_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
