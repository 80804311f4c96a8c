/*
 * Plays the desktop shell for the browser test host. PageAppHandle passes application events to a
 * broadcast callback and keeps notifications and opened addresses under its mutex. Depending on
 * the browser mode, it also visits loopback sign-in addresses on background threads. HostShell is
 * shared by every command call: host_for gives each call a CallHost that answers through the
 * call's own callback and writes folder, window and exit requests into the shell's JSON record.
 * record() merges that record with the handle's.
 */
#include "testing/browser_host/host_shell.h"

#include <optional>
#include <utility>

#include "testing/http_fetch.h"

namespace quenzil::testkit {

using Json = nlohmann::ordered_json;

namespace {

// target is the path and query sent in the request, "/" when the URL has none.
struct LoopbackAddress {
  int port = 0;
  std::string target;
};

// "http://127.0.0.1:PORT/target" (or localhost); none for anything else.
std::optional<LoopbackAddress> loopback_address(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    const size_t slash = rest.find('/');
    const std::string_view port_text = rest.substr(0, slash);
    int port = 0;
    // The range check before each digit keeps the int from overflowing on long runs of digits: for
    // "655360", port is already 65536 when the last digit comes, so it stops there.
    for (char c : port_text) {
      if (c < '0' || c > '9' || port > 65535) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port_text.empty() || port == 0 || port > 65535) return std::nullopt;
    return LoopbackAddress{port, slash == std::string_view::npos ? "/" : std::string(rest.substr(slash))};
  }
  return std::nullopt;
}

// Follows redirects the way a browser does: an absolute Location is a new
// address, a path one stays on the same port.
void visit(std::string url) {
  // At most ten requests; the chain ends at a non-loopback address, at a reply outside 3xx, or at
  // a redirect without Location.
  for (int hop = 0; hop < 10; ++hop) {
    const auto address = loopback_address(url);
    if (!address) return;
    HttpFetch request;
    request.target = address->target;
    const HttpReply reply = http_fetch(address->port, request);
    if (reply.status < 300 || reply.status >= 400) return;
    const std::string location = reply.header("Location");
    if (location.empty()) return;
    url = location.starts_with("/") ? "http://127.0.0.1:" + std::to_string(address->port) + location : location;
  }
}

}  // namespace

PageAppHandle::PageAppHandle(std::function<void(std::string_view, std::string_view)> broadcast)
    : broadcast_(std::move(broadcast)) {}

PageAppHandle::~PageAppHandle() { stop(); }

// Runs without mutex_ and always returns success, whatever the broadcast does.
base::Status PageAppHandle::emit_event(std::string_view event, std::string_view payload_json) {
  broadcast_(event, payload_json);
  return {};
}

base::Status PageAppHandle::show_notification(std::string_view title, std::string_view body) {
  rt::MutexLock lock(mutex_);
  notifications_.push_back(Json{{"title", std::string(title)}, {"body", std::string(body)}});
  return {};
}

base::Status PageAppHandle::open_url(std::string_view url) {
  rt::MutexLock lock(mutex_);
  // The address is recorded before the mode is checked, so openedUrls lists it even when opening
  // fails.
  urls_.push_back(std::string(url));
  if (browser_ == Browser::kNone) return base::fail("could not open the browser: no browser in the test host");
  if (browser_ == Browser::kOpens) return {};
  // Each visit runs on its own named thread, kept until stop joins it; the cancel token is not
  // consulted, so a visit runs to its end.
  visits_.emplace_back("browser-visit", [address = std::string(url)](const rt::CancelToken&) { visit(address); });
  return {};
}

void PageAppHandle::set_browser(Browser browser) {
  rt::MutexLock lock(mutex_);
  browser_ = browser;
}

Json PageAppHandle::record() const {
  rt::MutexLock lock(mutex_);
  return Json{{"notifications", notifications_}, {"openedUrls", urls_}};
}

void PageAppHandle::stop() {
  // Threads are moved out under the lock and joined after it is released, so record and open_url
  // are not blocked meanwhile; a visit started after the swap waits for the next stop, such as the
  // destructor's.
  std::vector<rt::NamedThread> visits;
  {
    rt::MutexLock lock(mutex_);
    visits.swap(visits_);
  }
  // A visit's page fetch has nobody left to report to once the host stops.
  for (auto& visit : visits) base::ignore_result(visit.join());
}

// One call's host: the calling page's label and its one answer; the rest is
// the shell's.
class HostShell::CallHost final : public app::CommandHost {
 public:
  CallHost(std::shared_ptr<HostShell> shell, std::string label, std::function<void(app::CommandAnswer)> deliver)
      : shell_(std::move(shell)), label_(std::move(label)), deliver_(std::move(deliver)) {}

  std::string_view window_label() const override { return label_; }
  void deliver(app::CommandAnswer answer) override { deliver_(std::move(answer)); }
  std::shared_ptr<app::AppHandle> app() const override { return shell_->app_; }
  // Folder, window and exit requests only append to the shell's record and report success.
  base::Status open_folder(const std::filesystem::path& folder) override {
    shell_->note("openedFolders", folder.string());
    return {};
  }
  base::Status show_window(std::string_view label) override {
    shell_->note("windowCalls", "show " + std::string(label));
    return {};
  }
  base::Status close_window(std::string_view label) override {
    shell_->note("windowCalls", "close " + std::string(label));
    return {};
  }
  app::LaunchAtLogin& launch_at_login() override { return *shell_->launch_at_login_; }
  base::Status exit(int code) override {
    shell_->note("exitCodes", code);
    return {};
  }

 private:
  std::shared_ptr<HostShell> shell_;
  std::string label_;
  std::function<void(app::CommandAnswer)> deliver_;
};

// The record starts with the three shell lists empty, so record() shows them even before anything
// has been noted.
HostShell::HostShell(std::shared_ptr<PageAppHandle> app, std::shared_ptr<app::LaunchAtLogin> launch_at_login)
    : app_(std::move(app)),
      launch_at_login_(std::move(launch_at_login)),
      record_(Json{{"openedFolders", Json::array()}, {"windowCalls", Json::array()}, {"exitCodes", Json::array()}}) {}

std::shared_ptr<app::CommandHost> HostShell::host_for(std::string label,
                                                      std::function<void(app::CommandAnswer)> deliver) {
  // shared_from_this needs the shell to be owned by a shared_ptr already, as start does with
  // make_shared; each call host then keeps the shell alive.
  return std::make_shared<CallHost>(shared_from_this(), std::move(label), std::move(deliver));
}

void HostShell::note(std::string_view list, Json value) {
  rt::MutexLock lock(mutex_);
  // operator[] would add a missing list, but every list noted here already exists from the
  // constructor.
  record_[std::string(list)].push_back(std::move(value));
}

// Copies the shell record under its own lock and releases that lock before reading the handle's
// record, so the two mutexes are never held together; the handle's notifications and openedUrls
// are added as further keys.
Json HostShell::record() const {
  Json record;
  {
    rt::MutexLock lock(mutex_);
    record = record_;
  }
  const Json app_record = app_->record();
  for (const auto& [key, value] : app_record.items()) record[key] = value;
  return record;
}

}  // namespace quenzil::testkit
