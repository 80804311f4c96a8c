/*
 * Carries out the script runner's file operations as ordinary POSIX calls on the mounted sync
 * root, so the kernel routes each one to the FUSE service. Each operation maps its root-relative
 * path onto the mount with on_mount, makes the call and turns errno into a ShellError carrying the
 * strerror text. Descriptors from hold_open live in held_ until close drops them. recycle,
 * cancel_fetch and inject always fail with ENOTSUP.
 */
#include "sync-client-windows-cfapi/platform/fuse/mount_shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

namespace quenzil::cfapi::platform {

namespace {

// `code` is read as an argument before formatting, so the errno passed in is the one that failed.
std::unexpected<ShellError> fail(int code, std::string_view what) {
  return std::unexpected(ShellError{code, fmt::format("{}: {}", what, strerror(code))});
}

// The same error without the unexpected wrapper, for callers that wrap it themselves.
ShellError error_of(int code, std::string_view what) { return ShellError{code, fmt::format("{}: {}", what, strerror(code))}; }

ShellStatus set_pin(const std::filesystem::path& path, std::string_view value) {
  // The pin state is a user extended attribute on the item itself; flags 0 creates it or replaces
  // an existing value.
  if (::setxattr(path.c_str(), "user.quenzil.pin", value.data(), value.size(), 0) != 0) {
    return fail(errno, "setting the pin failed");
  }
  return {};
}

// The folder's entries by name, without "." and "..".
ShellResult<std::vector<std::string>> folder_names(const std::filesystem::path& folder) {
  // Names come back in readdir order; list sorts them itself.
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return fail(errno, "opendir");
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

}  // namespace

MountShell::MountShell(FusePlatform& platform, std::filesystem::path root)
    : platform_(platform), root_(std::move(root)) {}

ShellResult<std::filesystem::path> MountShell::on_mount(std::string_view path, bool allow_root) const {
  // list and pin pass `allow_root` as true, every other operation as false.
  const auto names = shell_path_names(path, allow_root);
  if (!names) return std::unexpected(names.error());
  std::filesystem::path out = root_;
  // Names are appended onto root_ in order, e.g. "a", "b.txt" gives root_/a/b.txt.
  for (const std::string& name : *names) out /= name;
  return out;
}

ShellResult<std::string> MountShell::read(std::string_view path, uint64_t offset, uint64_t length) {
  const auto file = on_mount(path, false);
  if (!file) return std::unexpected(file.error());
  // UniqueFd closes the descriptor on every return path.
  const base::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(errno, "open");
  auto bytes = read_all(fd.get(), offset, length);
  // read_all reports failure as an errno, which is wrapped like any other.
  if (!bytes) return fail(bytes.error(), "read");
  return *bytes;
}

ShellResult<std::vector<ShellEntry>> MountShell::list(std::string_view dir) {
  const auto folder = on_mount(dir, true);
  if (!folder) return std::unexpected(folder.error());
  auto names = folder_names(*folder);
  if (!names) return std::unexpected(names.error());
  // Sorting makes listings independent of the order readdir returns.
  std::sort(names->begin(), names->end());
  std::vector<ShellEntry> out;
  for (const std::string& name : *names) {
    struct stat st {};
    // lstat does not follow links, and an entry that vanished after readdir is skipped rather than
    // failing the listing.
    if (::lstat((*folder / name).c_str(), &st) != 0) continue;
    // The attributes as the service reports them to the provider.
    const std::string relative = (folder->lexically_relative(root_) / name).lexically_normal().generic_string();
    // When the platform has no info for the item, its attributes are reported as 0.
    const auto info = platform_.get_file_info(platform_form(root_, relative == "." ? "" : relative));
    // Folders always report size 0.
    out.push_back({name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size),
                   info ? info->file_attributes : 0});
  }
  return out;
}

ShellStatus MountShell::write(std::string_view path, std::string_view text) {
  const auto file = on_mount(path, false);
  if (!file) return std::unexpected(file.error());
  // O_TRUNC empties the file first, so the text replaces the whole content, written from offset 0.
  const base::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) return fail(errno, "open");
  if (const int error = write_all(fd.get(), 0, text); error != 0) return fail(error, "write");
  return {};
}

ShellStatus MountShell::create_file(std::string_view path) {
  const auto file = on_mount(path, false);
  if (!file) return std::unexpected(file.error());
  // O_EXCL makes this fail with EEXIST when anything already has that name.
  const base::UniqueFd fd(::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.ok()) return fail(errno, "open");
  return {};
}

ShellStatus MountShell::mkdir(std::string_view dir) {
  const auto folder = on_mount(dir, false);
  if (!folder) return std::unexpected(folder.error());
  if (::mkdir(folder->c_str(), 0755) != 0) return fail(errno, "mkdir");
  return {};
}

ShellStatus MountShell::close(std::string_view path) {
  // held_ is keyed by the path exactly as given; with a path held twice, only one descriptor is
  // dropped per close.
  const auto it = held_.find(std::string(path));
  // Closing a path that is not held fails with EBADF.
  if (it == held_.end()) return fail(EBADF, "the file is not held open");
  held_.erase(it);
  return {};
}

ShellStatus MountShell::hold_open(std::string_view path) {
  const auto file = on_mount(path, false);
  if (!file) return std::unexpected(file.error());
  base::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail(errno, "open");
  // The descriptor stays open, so the kernel keeps the file open until close.
  held_.emplace(std::string(path), std::move(fd));
  return {};
}

// Depth first: every child is removed before rmdir, and the first failure stops the walk, leaving
// what was already removed gone.
ShellStatus MountShell::remove_below(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno, "stat");
  // Because of lstat, a link to a folder is unlinked, not descended into.
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(errno, "unlink");
    return {};
  }
  const auto names = folder_names(path);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (auto removed = remove_below(path / name); !removed) return removed;
  }
  if (::rmdir(path.c_str()) != 0) return fail(errno, "rmdir");
  return {};
}

ShellStatus MountShell::remove(std::string_view path) {
  const auto item = on_mount(path, false);
  if (!item) return std::unexpected(item.error());
  return remove_below(*item);
}

ShellStatus MountShell::rename(std::string_view from, std::string_view to) {
  // A target with a leading backslash or a drive letter such as "D:" is outside the mount and
  // fails with EXDEV.
  if (to.starts_with('\\') || (to.size() >= 2 && to[1] == ':')) {
    return fail(EXDEV, "a mounted sync root moves items within itself only");
  }
  const auto source = on_mount(from, false);
  if (!source) return std::unexpected(source.error());
  const auto target = on_mount(to, false);
  if (!target) return std::unexpected(target.error());
  // As POSIX rename does, an existing file at the target is replaced.
  if (::rename(source->c_str(), target->c_str()) != 0) return fail(errno, "rename");
  return {};
}

ShellResult<std::string> MountShell::recycle(std::string_view /*path*/) {
  return std::unexpected(error_of(ENOTSUP, "a mounted sync root has no Recycle Bin"));
}

ShellStatus MountShell::free_up_space(std::string_view path) {
  const auto item = on_mount(path, false);
  if (!item) return std::unexpected(item.error());
  // Freeing space is the pin value "unpinned", on a non-root item only.
  return set_pin(*item, "unpinned");
}

ShellStatus MountShell::pin(std::string_view path, bool pinned) {
  const auto item = on_mount(path, true);
  if (!item) return std::unexpected(item.error());
  // Unpinning writes "unspecified", not "unpinned", so it does not also free space.
  return set_pin(*item, pinned ? "pinned" : "unspecified");
}

ShellStatus MountShell::cancel_fetch(std::string_view /*path*/) {
  return fail(ENOTSUP, "on a mount a fetch is cancelled by interrupting the program that reads");
}

ShellResult<InjectedOutcome> MountShell::inject(const InjectedCallback& /*callback*/) {
  return std::unexpected(error_of(ENOTSUP, "raw callbacks are the simulator's"));
}

}  // namespace quenzil::cfapi::platform
