// The paths the provider touched itself in the last 1.5 seconds. Its own
// handles make the on-demand file service send close notifications like any
// program's; the close task takes the path out of here first and ignores a
// notification that the provider caused. One per provider; the placeholder
// operations remember, the close task takes.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/rt/mutex.h"

namespace quenzil::cfapi {

class RecentOwnWrites {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Now = std::function<Instant()>;

  // How long a remembered write excuses a notification.
  static constexpr std::chrono::milliseconds kWindow{1500};

  // `now` reads the monotonic time; tests pass their own.
  explicit RecentOwnWrites(Now now = &std::chrono::steady_clock::now);
  RecentOwnWrites(const RecentOwnWrites&) = delete;
  RecentOwnWrites& operator=(const RecentOwnWrites&) = delete;

  // Notes that the provider touches `path` (a relative path or key) now,
  // first forgetting every write kWindow old or older. Each call is one
  // handle of its own, whose close brings a notification.
  void remember_own_write(std::string_view path);
  // Forgets the oldest write of `path` remembered less than kWindow ago
  // and answers whether there was one: each remembered write excuses
  // exactly one notification.
  bool take_own_write(std::string_view path);

 private:
  const Now now_;
  rt::Mutex mutex_;
  // By relative key, compared exactly: when each write was remembered,
  // oldest first.
  std::map<std::string, std::deque<Instant>, std::less<>> writes_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::cfapi
