// Placeholders::OwnClose: the provider's own handle closed on every way out
// of a change it makes to a placeholder.
#pragma once

#include <string>
#include <string_view>

#include "sync-client-windows-cfapi/platform/file_handle.h"
#include "sync-client-windows-cfapi/src/placeholders.h"
#include "sync-client-windows-cfapi/src/recent_own_writes.h"

namespace quenzil::cfapi {

class Placeholders::OwnClose {
 public:
  OwnClose(RecentOwnWrites& own_writes, std::string_view relative, platform::FileHandle& file)
      : own_writes_(own_writes), relative_(relative), file_(file) {}
  ~OwnClose() {
    own_writes_.remember_own_write(relative_);
    file_.close();
  }
  OwnClose(const OwnClose&) = delete;
  OwnClose& operator=(const OwnClose&) = delete;

 private:
  RecentOwnWrites& own_writes_;
  std::string relative_;
  platform::FileHandle& file_;
};

}  // namespace quenzil::cfapi
