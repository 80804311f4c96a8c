// Scripted answers of the HTTP test server, per path (the target without
// its query): the next N requests for a path can get a chosen status and
// body, wait first, never be answered, have their connection closed, or get
// raw bytes (a broken answer). Tests fill it; the server takes one entry per
// request and otherwise answers from its routes.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

// What happens to one request. The delay comes first; then, by the first
// that applies: `action` kNeverAnswer holds the connection open without a
// word until the client leaves or the server stops; kClose closes it; `raw`
// is written as it is and the connection closed; `status` answers with it,
// `body` and `headers` (with `trickle_every`, the body one byte at a time,
// that far apart); otherwise the route answers as usual.
struct ScriptedAnswer {
  enum class Action { kAnswer, kNeverAnswer, kClose };

  int times = 1;  // how many requests in a row this entry serves
  std::chrono::milliseconds delay{0};
  Action action = Action::kAnswer;
  std::optional<std::string> raw;
  std::optional<int> status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds trickle_every{0};
};

class HttpScript {
 public:
  // Entries of one path serve requests in the order they were added.
  void add(std::string path, ScriptedAnswer answer);

  // `status` with `body` (any status number, known or not).
  void answer_next(std::string path, int status, std::string body, int times = 1);
  void delay_next(std::string path, std::chrono::milliseconds delay, int times = 1);
  void never_answer_next(std::string path, int times = 1);
  void close_next(std::string path, int times = 1);
  void reply_raw_next(std::string path, std::string bytes, int times = 1);
  // `status` with `body`, whose bytes are sent one at a time `every` apart
  // (a server that keeps a request alive without ever finishing it).
  void trickle_next(std::string path, int status, std::string body, std::chrono::milliseconds every,
                    int times = 1);

  // The entry for the next request of `path`, if any; used by the server.
  std::optional<ScriptedAnswer> take(std::string_view path);
  std::size_t pending(std::string_view path) const;
  void clear();

 private:
  mutable rt::Mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>, std::less<>> entries_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
