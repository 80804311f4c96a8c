/*
 * Move assignment first closes the handle it holds and then takes the other's. close clears
 * platform_ before calling close_handle, so a repeated close is a no-op.
 */
#include "sync-client-windows-cfapi/platform/file_handle.h"

#include <utility>

#include "sync-client-windows-cfapi/platform/platform.h"

namespace quenzil::cfapi::platform {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this check, a self-move would close the very handle being kept.
  if (this != &other) {
    close();
    platform_ = std::exchange(other.platform_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void FileHandle::close() {
  if (platform_ == nullptr) return;
  std::exchange(platform_, nullptr)->close_handle(id_);
}

}  // namespace quenzil::cfapi::platform
