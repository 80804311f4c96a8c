// The FUSE service's extended attributes, what a file manager's script or
// setfattr uses for "always keep on this device" and "free up space":
//   user.quenzil.pin    pinned | unpinned | unspecified (read and written;
//                       removing it is writing "unspecified")
//   user.quenzil.state  cloud | partial | local | synced (read only)
// No other attribute is kept; other namespaces than the user's are not
// supported at all (no security labels, no access lists).
#include <cerrno>
#include <cstring>
#include <string_view>

#include "sync-client-windows-cfapi/platform/fuse/fuse_requests.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

namespace quenzil::cfapi::platform {

namespace {

constexpr std::string_view kPinName = "user.quenzil.pin";
constexpr std::string_view kStateName = "user.quenzil.state";
constexpr std::string_view kUserNamespace = "user.";

std::string_view pin_text(CfPinState pin) {
  switch (pin) {
    case CfPinState::Pinned: return "pinned";
    case CfPinState::Unpinned: return "unpinned";
    case CfPinState::Unspecified:
    case CfPinState::Excluded:
    case CfPinState::Inherit: break;
  }
  return "unspecified";
}

// Where the item's bytes are, as user.quenzil.state says it.
std::string_view state_text(const RealEntry& entry, const SimItem* item) {
  if (entry.is_dir) return item != nullptr && item->in_sync ? "synced" : "local";
  if (item == nullptr) return "local";
  if (item->present.covers({0, entry.size})) return item->in_sync ? "synced" : "local";
  return item->present.intersects({0, entry.size}) ? "partial" : "cloud";
}

// Answers a getxattr or listxattr of `value`: its size when asked for it
// (size 0), else the value, or ERANGE when it does not fit.
void reply_value(fuse_req_t req, std::string_view value, size_t size) {
  if (size == 0) {
    fuse_reply_xattr(req, value.size());
  } else if (size < value.size()) {
    fuse_reply_err(req, ERANGE);
  } else {
    fuse_reply_buf(req, value.data(), value.size());
  }
}

}  // namespace

void FuseRequests::getxattr(fuse_req_t req, fuse_ino_t node, const char* name, size_t size) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  const std::string_view wanted = name;
  if (wanted != kPinName && wanted != kStateName) {
    // Answered before the model is looked at. Only the user namespace is
    // kept here: a security label or an access list is not merely absent
    // but unsupported, which tells a program such as `ls -l` not to ask
    // again for every other file of the mount.
    fuse_reply_err(req, wanted.starts_with(kUserNamespace) ? ENODATA : EOPNOTSUPP);
    return;
  }
  std::string value;
  int error = 0;
  {
    rt::MutexLock lock(platform.mutex_);
    const auto path = mount.inodes.path_of(node);
    SimRoot* root = root_of(platform, mount);
    const auto found = path ? mount.store->stat(*path) : std::unexpected(ENOENT);
    if (!path || root == nullptr || !found) {
      error = ENOENT;
    } else if (found->is_link) {
      error = ENODATA;
    } else {
      const SimItem* item = platform.find_item(*root, *path);
      value = wanted == kPinName ? pin_text(item != nullptr ? item->pin : CfPinState::Unspecified)
                                 : state_text(*found, item);
    }
  }
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  reply_value(req, value, size);
}

void FuseRequests::listxattr(fuse_req_t req, fuse_ino_t /*node*/, size_t size) {
  std::string names;
  names.append(kPinName).push_back('\0');
  names.append(kStateName).push_back('\0');
  reply_value(req, names, size);
}

void FuseRequests::setxattr(fuse_req_t req, fuse_ino_t node, const char* name, const char* value, size_t size,
                            int /*flags*/) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  const std::string_view wanted = name;
  if (wanted == kStateName) {
    fuse_reply_err(req, EPERM);
    return;
  }
  if (wanted != kPinName) {
    fuse_reply_err(req, ENOTSUP);
    return;
  }
  std::string text(value, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  if (text != "pinned" && text != "unpinned" && text != "unspecified") {
    fuse_reply_err(req, EINVAL);
    return;
  }
  hand_off(platform, mount, req, true,
           [&platform, &mount, req, node, text](Waiting& waiting, const bool* interrupted)
               REQUIRES(platform.mutex_) -> Reply {
             const auto path = mount.inodes.path_of(node);
             if (!path) return error_reply(req, ENOENT);
             std::vector<fuse_ino_t> held_changed;
             const int error = set_pin(platform, waiting, mount, *path, text, interrupted, held_changed);
             return after_attributes_dropped(platform, mount, std::move(held_changed), error_reply(req, error));
           });
}

void FuseRequests::removexattr(fuse_req_t req, fuse_ino_t node, const char* name) {
  FusePlatform::Mount& mount = mount_of(req);
  FusePlatform& platform = *mount.platform;
  const std::string_view wanted = name;
  if (wanted != kPinName) {
    fuse_reply_err(req, wanted == kStateName                  ? EPERM
                        : wanted.starts_with(kUserNamespace) ? ENODATA
                                                             : EOPNOTSUPP);
    return;
  }
  hand_off(platform, mount, req, false,
           [&platform, &mount, req, node](Waiting& waiting, const bool*) REQUIRES(platform.mutex_) -> Reply {
             const auto path = mount.inodes.path_of(node);
             // Only the pin changes: nothing of the bytes.
             std::vector<fuse_ino_t> held_changed;
             return error_reply(
                 req, path ? set_pin(platform, waiting, mount, *path, "unspecified", nullptr, held_changed) : ENOENT);
           });
}

int FuseRequests::set_pin(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                          const std::string& path, std::string_view value, const bool* interrupted,
                          std::vector<fuse_ino_t>& held_changed) {
  const CfPinState pin = value == "pinned"     ? CfPinState::Pinned
                         : value == "unpinned" ? CfPinState::Unpinned
                                               : CfPinState::Unspecified;
  // What is below a folder counts too: a pinned folder is listed all the
  // way down first, so that all of it is kept.
  std::vector<std::string> folders{path};
  std::vector<std::string> files;
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    const auto found = mount.store->stat(folder);
    if (!found) return found.error();
    if (!found->is_dir || found->is_link) {
      if (!found->is_link) files.push_back(folder);
      continue;
    }
    if (pin == CfPinState::Pinned) {
      if (const int error = populate(platform, waiting, mount, folder, interrupted); error != 0) return error;
    }
    const auto names = mount.store->list(folder);
    if (!names) return names.error();
    for (const std::string& name : *names) folders.push_back(child(folder, name));
  }
  SimRoot* root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  if (platform.find_item(*root, path) == nullptr) return EINVAL;
  for (auto& [below, item] : root->items) {
    if (is_at_or_below(below, path)) item.pin = pin;
  }
  mount.dirty = true;
  std::sort(files.begin(), files.end());
  // A file the kernel was never told of has no attributes there.
  const auto held_changed_of = [&](const std::string& file) REQUIRES(platform.mutex_) {
    if (const auto node = mount.inodes.id_of(file)) held_changed.push_back(*node);
  };
  int outcome = 0;
  for (const std::string& file : files) {
    if (pin == CfPinState::Pinned) {
      std::shared_ptr<SimRequest> fetch;
      const auto fetched = platform.fetch_missing(waiting, mount.root, file, {0, UINT64_MAX}, interrupted, &fetch);
      // Some of its bytes may have come, however the fetch ended.
      held_changed_of(file);
      if (fetched == FusePlatform::FetchOutcome::Interrupted) {
        if (SimRoot* still = root_of(platform, mount); still != nullptr && fetch) platform.cancel_fetch(*still, file, *fetch);
        return EINTR;
      }
      if (fetched != FusePlatform::FetchOutcome::Delivered) return EIO;
    } else if (pin == CfPinState::Unpinned) {
      const int freed = free_file(platform, waiting, mount, file);
      if (freed == 0) held_changed_of(file);
      // A folder frees what it can; one file says why it could not.
      if (freed != 0 && (file == path || outcome == 0)) outcome = freed;
    }
  }
  return outcome;
}

int FuseRequests::free_file(FusePlatform& platform, Waiting& waiting, FusePlatform::Mount& mount,
                            const std::string& path) {
  SimRoot* root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  const auto found = mount.store->stat(path);
  if (!found) return found.error();
  if (found->is_dir) return EISDIR;
  SimItem* item = platform.find_item(*root, path);
  if (item == nullptr) return EINVAL;
  if (!item->present.intersects({0, found->size})) return 0;
  // Its local changes have not reached the server: dropping them would
  // lose them, so the provider is not even asked. Nor while a program
  // has it open.
  if (!item->in_sync || root->shell_holds.contains(path)) return EBUSY;
  if (const int refused = refusal(platform.ask(waiting, *root, CfCallbackType::NotifyDehydrate, path)); refused != 0) {
    return refused;
  }
  root = root_of(platform, mount);
  if (root == nullptr) return ENOENT;
  item = platform.find_item(*root, path);
  if (item == nullptr) return ENOENT;
  platform.dehydrate(*root, path, *item);
  item->pin = CfPinState::Unpinned;
  platform.notify(*root, CfCallbackType::NotifyDehydrateCompletion, path);
  return 0;
}

}  // namespace quenzil::cfapi::platform
