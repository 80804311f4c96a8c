/*
 * Runs the body on a thread that names itself, passing it the stop token and writing its Status
 * into a shared cell. Destruction and move-assignment request the stop and join first; join()
 * reads the cell.
 */
#include "base/rt/named_thread.h"

#include "base/blocking.h"
#include "base/rt/thread_name.h"

namespace quenzil::rt {

NamedThread::NamedThread(std::string name, Body body, int)
    : name_(std::move(name)),
      stop_(CancelToken::cancellable()),
      outcome_(std::make_shared<base::Status>()) {
  thread_ = std::thread([name = name_, stop = stop_, outcome = outcome_, body = std::move(body)]() mutable {
    set_current_thread_name(name);
    *outcome = base::run_blocking([&] { return body(stop); });
  });
}

NamedThread::~NamedThread() {
  if (thread_.joinable()) {
    request_stop();
    thread_.join();
  }
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // A joinable std::thread that is assigned over calls std::terminate, so the current thread is
    // stopped and joined before another is taken over.
    if (thread_.joinable()) {
      request_stop();
      thread_.join();
    }
    name_ = std::move(other.name_);
    stop_ = std::move(other.stop_);
    outcome_ = std::move(other.outcome_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

base::Status NamedThread::join() {
  if (thread_.joinable()) thread_.join();
  // A default-built or moved-from object has no outcome cell and gives a default Status.
  if (!outcome_) return {};
  return *outcome_;
}

}  // namespace quenzil::rt
