// A bounded channel between threads: many senders, one receiver. Senders
// block while it is full (back-pressure instead of unbounded memory); the
// receiver blocks for the next value or drains what is queued without
// waiting. The channel closes when the receiver goes, when the last sender
// goes, or when either side closes it; then sends fail, and the receiver
// gets what was queued before it learns the channel is closed. Used where
// one thread hands work to another: the network-change watch, the watcher,
// the notification queue.
#pragma once

#include <cstdint>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/rt/bounded_wait.h"
#include "base/rt/cancel.h"
#include "base/rt/mutex.h"

namespace quenzil::rt {

enum class SendResult : uint8_t { kSent, kFull, kClosed };

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity);

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

  void close() {
    {
      MutexLock lock(mutex);
      closed = true;
    }
    changed.notify_all();
  }

  const size_t capacity;
  Mutex mutex;
  CondVar changed;  // a value queued or taken, or closed
  std::deque<T> queue GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
};

// Counts the live senders; the last one to go closes the channel.
template <typename T>
struct SenderCount {
  explicit SenderCount(std::shared_ptr<ChannelState<T>> state) : state(std::move(state)) {}
  ~SenderCount() { state->close(); }
  std::shared_ptr<ChannelState<T>> state;
};

}  // namespace detail

template <typename T>
class Sender {
 public:
  // Queues `value`, waiting while the channel is full; false (the value is
  // dropped) when the channel is closed.
  bool send(T value) {
    auto& s = *count_->state;
    UniqueLock lock(s.mutex);
    s.changed.wait(lock, [&]() REQUIRES(s.mutex) { return s.closed || s.queue.size() < s.capacity; });
    if (s.closed) return false;
    s.queue.push_back(std::move(value));
    lock.unlock();
    s.changed.notify_all();
    return true;
  }

  // Queues `value` only if there is room now; never waits. For threads that
  // must not block (callbacks of the operating system).
  SendResult try_send(T value) {
    auto& s = *count_->state;
    {
      MutexLock lock(s.mutex);
      if (s.closed) return SendResult::kClosed;
      if (s.queue.size() >= s.capacity) return SendResult::kFull;
      s.queue.push_back(std::move(value));
    }
    s.changed.notify_all();
    return SendResult::kSent;
  }

  void close() { count_->state->close(); }
  bool is_closed() const {
    MutexLock lock(count_->state->mutex);
    return count_->state->closed;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(size_t capacity);
  explicit Sender(std::shared_ptr<detail::SenderCount<T>> count) : count_(std::move(count)) {}
  std::shared_ptr<detail::SenderCount<T>> count_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (state_) state_->close();
  }

  // The next value, waiting for one; none once the channel is closed and
  // everything queued before has been taken.
  std::optional<T> recv() {
    std::optional<T> value;
    {
      UniqueLock lock(state_->mutex);
      state_->changed.wait(lock, [&]() REQUIRES(state_->mutex) {
        return state_->closed || !state_->queue.empty();
      });
      value = take_front();
    }
    return handed_over(std::move(value));
  }

  // As recv(), but gives up once `timeout_ms` have passed on `clock` or
  // `cancel` ends: none then too. is_closed() tells a closed channel from a
  // wait that ended.
  std::optional<T> recv_for(const base::Clock& clock, uint64_t timeout_ms, const CancelToken& cancel = {}) {
    BoundedWait wait(clock, clock.deadline_after(timeout_ms), cancel, state_->mutex, state_->changed);
    std::optional<T> value;
    {
      UniqueLock lock(state_->mutex);
      wait.wait(lock, [&]() REQUIRES(state_->mutex) { return state_->closed || !state_->queue.empty(); });
      value = take_front();
    }
    return handed_over(std::move(value));
  }

  // The next value if one is queued now; never waits.
  std::optional<T> try_recv() {
    std::optional<T> value;
    {
      MutexLock lock(state_->mutex);
      value = take_front();
    }
    return handed_over(std::move(value));
  }

  // Everything queued now, oldest first; never waits.
  std::vector<T> drain() {
    std::vector<T> values;
    {
      MutexLock lock(state_->mutex);
      values.reserve(state_->queue.size());
      for (T& value : state_->queue) values.push_back(std::move(value));
      state_->queue.clear();
    }
    state_->changed.notify_all();
    return values;
  }

  void close() { state_->close(); }
  // Closed, whether or not values are still queued.
  bool is_closed() const {
    MutexLock lock(state_->mutex);
    return state_->closed;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // The oldest value, if any, off the queue.
  std::optional<T> take_front() REQUIRES(state_->mutex) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  // Wakes a sender waiting for room once a value was taken; called after
  // the lock is let go.
  std::optional<T> handed_over(std::optional<T> value) {
    if (value) state_->changed.notify_all();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` values (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(std::make_shared<detail::SenderCount<T>>(state)), Receiver<T>(state)};
}

}  // namespace quenzil::rt
