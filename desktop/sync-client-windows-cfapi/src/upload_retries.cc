#include "sync-client-windows-cfapi/src/upload_retries.h"

#include <algorithm>
#include <utility>

#include "base/rt/cancel.h"

namespace quenzil::cfapi {

UploadRetries::~UploadRetries() { stop(); }

uint64_t UploadRetries::wait_before(int failures) {
  uint64_t wait = kFirstWaitMs;
  for (int failure = 1; failure < failures && failure < kTries; ++failure) wait *= 2;
  return wait;
}

UploadRetries::Scheduled UploadRetries::schedule(std::string path, int failures, std::function<void()> due) {
  if (failures > kTries) return Scheduled::kTriesUsedUp;
  std::vector<Wait> ended;  // joined once the lock is let go
  rt::MutexLock lock(mutex_);
  if (stopped_) return Scheduled::kStopped;
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (*it->done) {
      ended.push_back(std::move(*it));
      it = waits_.erase(it);
    } else {
      ++it;
    }
  }
  if (std::ranges::any_of(waits_, [&](const Wait& wait) { return wait.path == path; })) {
    return Scheduled::kAlreadyWaiting;
  }
  auto done = std::make_shared<bool>(false);
  const uint64_t wait_ms = wait_before(failures);
  rt::NamedThread thread("upload-retry", [this, done, wait_ms, due = std::move(due)](const rt::CancelToken& stop) {
    if (!rt::sleep_for(clock_, wait_ms, stop)) return;
    {
      rt::MutexLock held(mutex_);
      if (stopped_) return;
      *done = true;
    }
    due();
  });
  waits_.push_back(Wait{std::move(path), std::move(done), std::move(thread)});
  return Scheduled::kWaiting;
}

void UploadRetries::stop() {
  std::vector<Wait> waits;
  {
    rt::MutexLock lock(mutex_);
    stopped_ = true;
    waits.swap(waits_);
  }
  for (const Wait& wait : waits) wait.thread.request_stop();
  // Destroying each thread joins it.
}

std::vector<std::string> UploadRetries::waiting() const {
  std::vector<std::string> paths;
  rt::MutexLock lock(mutex_);
  for (const Wait& wait : waits_) {
    if (!*wait.done) paths.push_back(wait.path);
  }
  return paths;
}

}  // namespace quenzil::cfapi
