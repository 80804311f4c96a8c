// The page's calls as the browser test host receives them (the bodies of
// POST /invoke): each is recorded, the folder dialog is answered from the
// answers the test queued, and every command goes to dispatch_command
// exactly as a window's call would. Tests can keep a command's answers back
// (the command itself runs at once) and give them later, newest first, to
// play answers that arrive out of order, and can make a command fail with a
// text of theirs (without running it), to play failures the program cannot
// be brought to.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/state/command_host.h"
#include "base/rt/mutex.h"

namespace quenzil::testkit {

using SendAnswer = std::function<void(std::string)>;

class InvocationBridge {
 public:
  // `dispatch` runs one command call, whose host answers it once (an
  // unknown name too). `make_host` builds the calling window's host around
  // `deliver`.
  struct Parts {
    std::function<void(std::string name, std::optional<nlohmann::ordered_json> args,
                       std::shared_ptr<app::CommandHost> host)>
        dispatch;
    std::function<std::shared_ptr<app::CommandHost>(std::string label,
                                                    std::function<void(app::CommandAnswer)> deliver)>
        make_host;
  };

  explicit InvocationBridge(Parts parts);

  // One POST /invoke body; `send` takes the reply's JSON body once:
  // {"ok":RESULT} or {"err":TEXT}.
  void invoke(std::string_view body, SendAnswer send);

  // Every call so far, in arrival order: {"cmd","args","label"} or
  // {"op","title","label"}.
  nlohmann::ordered_json invocations() const;
  // Calls whose answer has not been sent yet (kept back ones included).
  size_t unanswered() const;

  // The next folder dialog answers `path`; none: the user cancelled. With
  // nothing queued the dialog is cancelled.
  void queue_folder_answer(std::optional<std::string> path);

  // Until it is called again with none, every call of `cmd` is recorded and
  // answered with the error text `text` instead of being run.
  void fail(std::string cmd, std::optional<std::string> text);

  void hold(std::string cmd);
  size_t held(std::string_view cmd) const;
  // Sends the newest kept-back answer of `cmd`, or every one of them
  // (oldest first, and the holding ends).
  void release_newest(std::string_view cmd);
  void release_all(std::string_view cmd);

 private:
  struct Held {
    std::string cmd;
    std::string body;
    SendAnswer send;
  };
  void answer(const std::string& cmd, std::string body, SendAnswer send);
  void send_now(const std::string& body, const SendAnswer& send);

  Parts parts_;
  mutable rt::Mutex mutex_;
  nlohmann::ordered_json invocations_ GUARDED_BY(mutex_) = nlohmann::ordered_json::array();
  size_t unanswered_ GUARDED_BY(mutex_) = 0;
  std::deque<std::optional<std::string>> folder_answers_ GUARDED_BY(mutex_);
  std::set<std::string, std::less<>> holding_ GUARDED_BY(mutex_);
  std::map<std::string, std::string, std::less<>> failing_ GUARDED_BY(mutex_);
  std::vector<Held> held_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
