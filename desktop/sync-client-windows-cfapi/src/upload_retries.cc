/*
 * Tracks owed saves in owed_ and running waits in waits_, both under mutex_. schedule() marks a
 * path owed and, within kTries, starts a thread that sleeps on the clock and then runs due unless
 * the wait was ended. settled(), left() and stop() remove owed paths and end waits. Each change to
 * the owed count reaches owed_total_ under the lock, while changed_ runs only after the lock is
 * let go. Wait threads are moved out under the lock and joined when those vectors are destroyed,
 * because a waiting thread takes mutex_ itself.
 */
#include "sync-client-windows-cfapi/src/upload_retries.h"

#include <algorithm>
#include <utility>

#include "base/rt/cancel.h"

namespace quenzil::cfapi {

namespace {

// Whether `path` is `top` or lies below it.
bool at_or_below(std::string_view path, std::string_view top) {
  // The '/' check keeps "a/bc" from counting as below "a/b".
  return path == top || (path.starts_with(top) && path.size() > top.size() && path[top.size()] == '/');
}

}  // namespace

UploadRetries::~UploadRetries() { stop(); }

void UploadRetries::add_to_total(int64_t saves) const {
  if (owed_total_ == nullptr || saves == 0) return;
  if (saves > 0) {
    owed_total_->fetch_add(static_cast<uint64_t>(saves));
  } else {
    owed_total_->fetch_sub(static_cast<uint64_t>(-saves));
  }
}

uint64_t UploadRetries::wait_before(int failures) {
  uint64_t wait = kFirstWaitMs;
  // The wait doubles once per failure after the first, capped at kTries - 1 doublings. Failures 1
  // gives 5000 ms, 3 gives 20000, and 6 or more gives 160000.
  for (int failure = 1; failure < failures && failure < kTries; ++failure) wait *= 2;
  return wait;
}

UploadRetries::Scheduled UploadRetries::schedule(std::string path, int failures, std::function<void()> due) {
  std::vector<Wait> ended;  // joined once the lock is let go
  Scheduled scheduled = Scheduled::kWaiting;
  bool owed_more = false;
  {
    rt::MutexLock lock(mutex_);
    if (stopped_) return Scheduled::kStopped;
    // A path is owed once however often it fails, and only a newly owed path raises the total and
    // calls changed_.
    owed_more = owed_.insert(path).second;
    if (owed_more) add_to_total(1);
    for (auto it = waits_.begin(); it != waits_.end();) {
      // A wait whose thread has taken its turn is removed here, and it is joined as `ended` is
      // destroyed after the lock is let go.
      if (*it->done) {
        ended.push_back(std::move(*it));
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
    // Past kTries no wait starts, but the path stays owed and counted.
    if (failures > kTries) {
      scheduled = Scheduled::kTriesUsedUp;
    } else if (std::ranges::any_of(waits_, [&](const Wait& wait) { return wait.path == path; })) {
      scheduled = Scheduled::kAlreadyWaiting;
    } else {
      auto done = std::make_shared<bool>(false);
      const uint64_t wait_ms = wait_before(failures);
      rt::NamedThread thread("upload-retry",
                             [this, done, wait_ms, due = std::move(due)](const rt::CancelToken& stop) {
                               // sleep_for answers false when a stop was requested, and the wait
                               // then ends without a try.
                               if (!rt::sleep_for(clock_, wait_ms, stop)) return;
                               {
                                 rt::MutexLock held(mutex_);
                                 // Stopped, or its file went meanwhile.
                                 if (stopped_ || *done) return;
                                 *done = true;
                               }
                               due();
                             });
      waits_.push_back(Wait{std::move(path), std::move(done), std::move(thread)});
    }
  }
  if (owed_more && changed_) changed_();
  return scheduled;
}

void UploadRetries::settled(const std::string& path) {
  // Only waits not yet done end, so a try already under way runs on, although its path is no
  // longer owed.
  forget([&](const std::string& owed) { return owed == path; },
         [&](const Wait& wait) { return wait.path == path && !*wait.done; });
}

void UploadRetries::left(const std::string& path) {
  forget([&](const std::string& owed) { return at_or_below(owed, path); },
         [&](const Wait& wait) { return at_or_below(wait.path, path); });
}

void UploadRetries::forget(const std::function<bool(const std::string& owed)>& owed_goes,
                           const std::function<bool(const Wait& wait)>& wait_ends) {
  std::vector<Wait> ended;  // stopped and joined once the lock is let go
  bool owed_less = false;
  {
    rt::MutexLock lock(mutex_);
    const auto gone = std::erase_if(owed_, owed_goes);
    add_to_total(-static_cast<int64_t>(gone));
    owed_less = gone > 0;
    for (auto it = waits_.begin(); it != waits_.end();) {
      if (wait_ends(*it)) {
        *it->done = true;
        ended.push_back(std::move(*it));
        it = waits_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // request_stop is called outside the lock. The threads are joined when `ended` goes out of
  // scope.
  for (const Wait& wait : ended) wait.thread.request_stop();
  if (owed_less && changed_) changed_();
}

void UploadRetries::stop() {
  std::vector<Wait> waits;
  bool owed_less = false;
  {
    rt::MutexLock lock(mutex_);
    stopped_ = true;
    waits.swap(waits_);
    // What is still owed is the next run's to find (its file is not in sync).
    add_to_total(-static_cast<int64_t>(owed_.size()));
    owed_less = !owed_.empty();
    owed_.clear();
  }
  for (const Wait& wait : waits) wait.thread.request_stop();
  if (owed_less && changed_) changed_();
  // Destroying each thread joins it.
}

std::vector<std::string> UploadRetries::waiting() const {
  std::vector<std::string> paths;
  rt::MutexLock lock(mutex_);
  for (const Wait& wait : waits_) {
    // A wait whose try has begun is no longer listed.
    if (!*wait.done) paths.push_back(wait.path);
  }
  return paths;
}

uint64_t UploadRetries::saves_waiting() const {
  rt::MutexLock lock(mutex_);
  return owed_.size();
}

}  // namespace quenzil::cfapi
