/*
 * Keeps the count of running tasks in a state shared by the TaskCount and every Token it hands
 * out, so a Token may outlive its TaskCount. enter() raises the count, and each Token's destructor
 * lowers it and wakes wait_idle.
 */
#include "sync-client-windows-cfapi/src/task_count.h"

#include "base/rt/mutex.h"

namespace quenzil::cfapi {

struct TaskCountState {
  rt::Mutex mutex;
  rt::CondVar idle;
  uint64_t running GUARDED_BY(mutex) = 0;
};

TaskCount::TaskCount() : state_(std::make_shared<TaskCountState>()) {}

TaskCount::Token::~Token() {
  // A moved-from Token holds a null state and must not lower the count a second time.
  if (state_ == nullptr) return;
  {
    rt::MutexLock lock(state_->mutex);
    --state_->running;
  }
  state_->idle.notify_all();
}

TaskCount::Token TaskCount::enter() const {
  rt::MutexLock lock(state_->mutex);
  ++state_->running;
  return Token(state_);
}

bool TaskCount::wait_idle(std::chrono::milliseconds bound, uint64_t allowed) const {
  rt::UniqueLock lock(state_->mutex);
  return state_->idle.wait_for(lock, bound, [&]() REQUIRES(state_->mutex) { return state_->running <= allowed; });
}

}  // namespace quenzil::cfapi
