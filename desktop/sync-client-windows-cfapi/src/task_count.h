// Counts the provider's tasks that have been handed to the pool and not yet
// ended, so that a caller (the tests, the developer tool) can wait until the
// provider has finished what the service asked of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quenzil::cfapi {

struct TaskCountState;

class TaskCount {
 public:
  // Held by one task from its hand-over until it ends or is dropped.
  class Token {
   public:
    Token(Token&&) noexcept = default;
    Token& operator=(Token&&) noexcept = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

   private:
    friend class TaskCount;
    explicit Token(std::shared_ptr<TaskCountState> state) : state_(std::move(state)) {}
    std::shared_ptr<TaskCountState> state_;
  };

  TaskCount();

  Token enter() const;
  // Waits until no more than `allowed` tasks run; false when `bound`
  // passed first.
  bool wait_idle(std::chrono::milliseconds bound, uint64_t allowed = 0) const;

 private:
  std::shared_ptr<TaskCountState> state_;
};

}  // namespace quenzil::cfapi
