#include "cfapi/task_count.h"

namespace quenzil::cfapi {

struct TaskCountState {
  std::mutex mutex;
  std::condition_variable idle;
  uint64_t running = 0;  // guarded by mutex
};

TaskCount::TaskCount() : state_(std::make_shared<TaskCountState>()) {}

TaskCount::Token::~Token() {
  if (state_ == nullptr) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->running;
  }
  state_->idle.notify_all();
}

TaskCount::Token TaskCount::enter() const {
  std::lock_guard lock(state_->mutex);
  ++state_->running;
  return Token(state_);
}

bool TaskCount::wait_idle(std::chrono::milliseconds bound, uint64_t allowed) const {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, bound, [&] { return state_->running <= allowed; });
}

}  // namespace quenzil::cfapi
