/*
 * Holds a FIFO queue of ScriptedAnswer entries per path in a map guarded by one mutex. Each helper
 * builds one kind of answer and passes it to add(). The server calls take() once per request;
 * take() hands out a copy of the front entry and uses up one of its times. pending() sums the
 * times still left for a path.
 */
#include "testing/http_script.h"

#include "base/rt/mutex.h"

namespace quenzil::testkit {

void HttpScript::add(std::string path, ScriptedAnswer answer) {
  // Entries with zero or negative times are dropped, so every queued entry has times of at least 1
  // and pending() never adds a negative count.
  if (answer.times <= 0) return;
  rt::MutexLock lock(mutex_);
  // operator[] creates the path's queue on first use; each later entry waits behind the earlier
  // ones.
  entries_[std::move(path)].push_back(std::move(answer));
}

void HttpScript::answer_next(std::string path, int status, std::string body, int times) {
  ScriptedAnswer answer;
  answer.times = times;
  answer.status = status;
  answer.body = std::move(body);
  add(std::move(path), std::move(answer));
}

void HttpScript::delay_next(std::string path, std::chrono::milliseconds delay, int times) {
  ScriptedAnswer answer;
  answer.times = times;
  answer.delay = delay;
  add(std::move(path), std::move(answer));
}

void HttpScript::never_answer_next(std::string path, int times) {
  ScriptedAnswer answer;
  answer.times = times;
  answer.action = ScriptedAnswer::Action::kNeverAnswer;
  add(std::move(path), std::move(answer));
}

void HttpScript::close_next(std::string path, int times) {
  ScriptedAnswer answer;
  answer.times = times;
  answer.action = ScriptedAnswer::Action::kClose;
  add(std::move(path), std::move(answer));
}

void HttpScript::reply_raw_next(std::string path, std::string bytes, int times) {
  ScriptedAnswer answer;
  answer.times = times;
  answer.raw = std::move(bytes);
  add(std::move(path), std::move(answer));
}

void HttpScript::trickle_next(std::string path, int status, std::string body, std::chrono::milliseconds every,
                              int times) {
  ScriptedAnswer answer;
  answer.times = times;
  answer.status = status;
  answer.body = std::move(body);
  answer.trickle_every = every;
  add(std::move(path), std::move(answer));
}

std::optional<ScriptedAnswer> HttpScript::take(std::string_view path) {
  rt::MutexLock lock(mutex_);
  // The map's std::less<> comparator lets find take a string_view without building a std::string.
  const auto it = entries_.find(path);
  if (it == entries_.end() || it->second.empty()) return std::nullopt;
  ScriptedAnswer& front = it->second.front();
  // The copy goes out with times set to 1, and the front entry keeps its count. For example,
  // answer_next(p, 500, "", 2): the first take leaves front.times at 1, the second pops the entry,
  // and the third take moves on to the next entry.
  ScriptedAnswer taken = front;
  taken.times = 1;
  if (--front.times <= 0) it->second.pop_front();
  return taken;
}

std::size_t HttpScript::pending(std::string_view path) const {
  rt::MutexLock lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return 0;
  std::size_t n = 0;
  // For example, entries with times 2 and 1 give 3.
  for (const ScriptedAnswer& a : it->second) n += static_cast<std::size_t>(a.times);
  return n;
}

void HttpScript::clear() {
  rt::MutexLock lock(mutex_);
  entries_.clear();
}

}  // namespace quenzil::testkit
