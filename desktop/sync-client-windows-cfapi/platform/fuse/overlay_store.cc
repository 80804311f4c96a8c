/*
 * Keeps a sync root's items in two places: the real folder behind folder_ holds folders, links and
 * files whose content is all local, while placeholders live as numbered files in the backing
 * folder, with backed_ mapping each root-relative path to its backing name. Each operation checks
 * backed_ first to choose which folder to act on, using *at calls relative to the two descriptors,
 * and list merges names from both. completed moves a backing file into the real folder once its
 * bytes are all there. One write descriptor to a backing file is cached, so forget_cached must run
 * before that file is unlinked or moved.
 */
#include "sync-client-windows-cfapi/platform/fuse/overlay_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"

namespace quenzil::cfapi::platform {

namespace {

// The folder's own path form of `path`: "." for the root.
std::string here(std::string_view path) { return path.empty() ? std::string(".") : std::string(path); }

// The names in the folder `fd` refers to (the descriptor is taken).
std::expected<std::vector<std::string>, int> names_in(int fd) {
  // fdopendir owns the descriptor on success; on failure it is closed here, so the caller's fd is
  // always consumed.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on error; clearing errno first tells the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Captured before closedir, which may change errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(error);
  return names;
}

// Removes what is at `path` below `dir`, a folder with everything in it.
int remove_below(int dir, const std::string& path) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW means a link is removed itself, never followed.
  if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, path.c_str(), 0) == 0 ? 0 : errno;
  // The subfolder is opened only to list it; names_in takes and closes this descriptor.
  const int fd = ::openat(dir, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const auto names = names_in(fd);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    // Paths stay relative to the same `dir`: "a" with child "b" recurses on "a/b".
    if (const int error = remove_below(dir, path + "/" + name); error != 0) return error;
  }
  // The folder is removed only once all its children are gone.
  return ::unlinkat(dir, path.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Copies every byte of `from` into `to`.
int copy_content(int from, int to) {
  off_t offset = 0;
  for (;;) {
    // Copies in 1 MiB chunks; the kernel advances `offset`, and the null output offset writes at
    // `to`'s own position.
    const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, 1 << 20, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean copy_file_range cannot serve this pair of files, so the plain loop below
    // takes over; any other error is returned.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;
  }
  // The fallback resumes at `offset`, so bytes already copied are not copied again.
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Written at the same offset in `to` as was read from `from`.
    if (const int error = write_all(to, static_cast<uint64_t>(offset), std::string_view(buffer.data(), n)); error != 0) {
      return error;
    }
    offset += n;
  }
}

}  // namespace

OverlayStore::OverlayStore(base::UniqueFd folder, base::UniqueFd backing)
    : folder_(std::move(folder)), backing_(std::move(backing)) {}

std::expected<std::shared_ptr<OverlayStore>, int> OverlayStore::open(base::UniqueFd folder,
                                                                     const std::filesystem::path& backing) {
  std::error_code ec;
  // The backing folder is created when missing; an existing one is kept.
  std::filesystem::create_directories(backing, ec);
  if (ec) return std::unexpected(ec.value());
  base::UniqueFd backing_fd(::open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!backing_fd.ok()) return std::unexpected(errno);
  auto store = std::shared_ptr<OverlayStore>(new OverlayStore(std::move(folder), std::move(backing_fd)));
  // Leftover backing files named by a whole decimal number push next_name_ past the largest: "7"
  // and "12" give 13, while "7.part" is ignored, so a new name never reuses a leftover's.
  for (const std::string& name : store->backing_names()) {
    uint64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size() && number >= store->next_name_) {
      store->next_name_ = number + 1;
    }
  }
  return store;
}

// The pointer goes into backed_ and dies with its entry, which is why callers copy the name before
// erasing it.
const std::string* OverlayStore::backing_of(std::string_view path) const {
  const auto it = backed_.find(std::string(path));
  return it == backed_.end() ? nullptr : &it->second;
}

std::string OverlayStore::new_backing_name() { return std::to_string(next_name_++); }

std::expected<int, int> OverlayStore::backing_for_write(const std::string& name) {
  // Reused only for the same backing name; opening another name replaces and closes the cached
  // one.
  if (cached_fd_.ok() && cached_name_ == name) return cached_fd_.get();
  base::UniqueFd fd(::openat(backing_.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(errno);
  cached_fd_ = std::move(fd);
  cached_name_ = name;
  return cached_fd_.get();
}

void OverlayStore::forget_cached(const std::string& name) {
  // Clears the cache only when it holds this name.
  if (cached_name_ != name) return;
  cached_fd_ = base::UniqueFd();
  cached_name_.clear();
}

std::expected<RealEntry, int> OverlayStore::stat(std::string_view path) const {
  const auto st = attributes(path);
  if (!st) return std::unexpected(st.error());
  return entry_of(*st);
}

std::expected<struct stat, int> OverlayStore::attributes(std::string_view path) const {
  struct stat st {};
  // A placeholder's attributes are its backing file's.
  if (const std::string* name = backing_of(path)) {
    if (::fstatat(backing_.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return st;
  }
  // here maps the root's empty path to ".".
  if (::fstatat(folder_.get(), here(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return st;
}

bool OverlayStore::crosses_link(std::string_view path) const {
  // Checks each prefix that ends before a '/': for "a/b/c" it checks "a" and "a/b", never the last
  // name; a prefix that cannot be stat'ed counts as no link.
  std::size_t slash = path.find('/');
  while (slash != std::string_view::npos) {
    const std::string prefix(path.substr(0, slash));
    struct stat st {};
    if (::fstatat(folder_.get(), prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return true;
    slash = path.find('/', slash + 1);
  }
  return false;
}

std::expected<std::vector<std::string>, int> OverlayStore::list(std::string_view path) const {
  const int fd = ::openat(folder_.get(), here(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto names = names_in(fd);
  if (!names) return names;
  const std::string prefix = path.empty() ? std::string() : std::string(path) + "/";
  // With an empty prefix every record is scanned; only those with no further '/' are direct
  // children: for "a", record "a/x" adds "x" and "a/y/z" adds nothing.
  for (auto it = backed_.lower_bound(prefix); it != backed_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    if (rest.find('/') == std::string_view::npos) names->emplace_back(rest);
  }
  return names;
}

int OverlayStore::make_folder(std::string_view path) {
  // A placeholder already holds the name, though no real file does.
  if (backing_of(path) != nullptr) return EEXIST;
  changed_ = true;
  return ::mkdirat(folder_.get(), std::string(path).c_str(), 0755) == 0 ? 0 : errno;
}

int OverlayStore::create_sparse(std::string_view path, uint64_t size) {
  // Anything at the path, real or placeholder, blocks creation.
  if (stat(path)) return EEXIST;
  const auto parent = stat(parent_of(path));
  if (!parent) return parent.error();
  // A link to a folder is refused as a parent, as is any non-folder.
  if (!parent->is_dir || parent->is_link) return ENOTDIR;
  const std::string name = new_backing_name();
  const base::UniqueFd fd(::openat(backing_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.ok()) return errno;
  // ftruncate gives the new file its size without writing bytes; on failure the backing file is
  // removed, so no record-less backing file remains.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    const int error = errno;
    ::unlinkat(backing_.get(), name.c_str(), 0);
    return error;
  }
  backed_[std::string(path)] = name;
  changed_ = true;
  return 0;
}

int OverlayStore::set_size(std::string_view path, uint64_t size) {
  // Marked changed even when the call fails below.
  changed_ = true;
  if (const std::string* name = backing_of(path)) {
    const auto fd = backing_for_write(*name);
    if (!fd) return fd.error();
    // Resized through the cached write descriptor.
    return ::ftruncate(*fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }
  const base::UniqueFd fd(::openat(folder_.get(), std::string(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  return ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int OverlayStore::write_at(std::string_view path, uint64_t offset, std::string_view bytes) {
  changed_ = true;
  if (const std::string* name = backing_of(path)) {
    const auto fd = backing_for_write(*name);
    if (!fd) return fd.error();
    // A placeholder shows the times it was given, not those of its fetch.
    struct stat before {};
    // The times are read before writing and restored after, since the write would otherwise move
    // them.
    if (::fstat(*fd, &before) != 0) return errno;
    if (const int error = write_all(*fd, offset, bytes); error != 0) return error;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return ::futimens(*fd, times) == 0 ? 0 : errno;
  }
  const base::UniqueFd fd(::openat(folder_.get(), std::string(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return errno;
  return write_all(fd.get(), offset, bytes);
}

std::expected<std::string, int> OverlayStore::read_at(std::string_view path, uint64_t offset, uint64_t length) const {
  const auto fd = open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return read_all(fd->get(), offset, length);
}

int OverlayStore::dehydrate(std::string_view path, uint64_t size) {
  const auto st = attributes(path);
  if (!st) return st.error();
  // Only a regular file can be dehydrated.
  if (!S_ISREG(st->st_mode)) return EINVAL;
  // Always a new backing file: a record saved before of the old one must
  // never find its bytes emptied under the same name.
  const std::string name = new_backing_name();
  {
    // The new backing file keeps the item's permission bits and times and gets `size` without
    // content.
    const base::UniqueFd fd(
        ::openat(backing_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st->st_mode & 07777));
    if (!fd.ok()) return errno;
    const struct timespec times[2] = {st->st_atim, st->st_mtim};
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 || ::futimens(fd.get(), times) != 0) {
      const int error = errno;
      ::unlinkat(backing_.get(), name.c_str(), 0);
      return error;
    }
  }
  changed_ = true;
  if (const std::string* old = backing_of(path)) {
    // An item already a placeholder swaps one backing file for another; the cache is dropped
    // before the old one is unlinked.
    forget_cached(*old);
    ::unlinkat(backing_.get(), old->c_str(), 0);
  } else if (::unlinkat(folder_.get(), std::string(path).c_str(), 0) != 0) {
    const int error = errno;
    ::unlinkat(backing_.get(), name.c_str(), 0);
    return error;
  }
  backed_[std::string(path)] = name;
  return 0;
}

int OverlayStore::completed(std::string_view path) {
  const std::string* name = backing_of(path);
  // A path with no record is already local, so there is nothing to do.
  if (name == nullptr) return 0;
  const std::string moving = *name;
  // The record is erased only after promote succeeds, so a failure leaves the placeholder in
  // place.
  if (const int error = promote(path, moving); error != 0) return error;
  backed_.erase(std::string(path));
  changed_ = true;
  promoted_ = true;
  return 0;
}

int OverlayStore::promote(std::string_view path, const std::string& name) {
  forget_cached(name);
  const std::string target(path);
  // RENAME_NOREPLACE fails with EEXIST rather than overwrite whatever is at the path; on one file
  // system the move is a single step.
  if (::renameat2(backing_.get(), name.c_str(), folder_.get(), target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EXDEV) return errno;
  // Another file system: a copy under a temporary name, then the rename,
  // so the file never shows there with part of its bytes.
  const base::UniqueFd from(::openat(backing_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.ok()) return errno;
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return errno;
  const std::string parent = parent_of(path);
  // For path "a/b.txt" and name "12" the temporary is "a/.quenzil-12.part".
  const std::string temporary = (parent.empty() ? std::string() : parent + "/") + ".quenzil-" + name + ".part";
  int error = 0;
  {
    // O_TRUNC empties a temporary left over from an earlier attempt.
    const base::UniqueFd to(::openat(folder_.get(), temporary.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!to.ok()) return errno;
    error = copy_content(from.get(), to.get());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The times are set after the copy, since writing would change them.
    if (error == 0 && ::futimens(to.get(), times) != 0) error = errno;
  }
  if (error == 0 && ::renameat2(folder_.get(), temporary.c_str(), folder_.get(), target.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(folder_.get(), temporary.c_str(), 0);
    return error;
  }
  ::unlinkat(backing_.get(), name.c_str(), 0);
  return 0;
}

int OverlayStore::remove_tree(std::string_view path) {
  changed_ = true;
  if (const std::string* name = backing_of(path)) {
    // A placeholder's whole removal is its backing file and its record.
    forget_cached(*name);
    ::unlinkat(backing_.get(), name->c_str(), 0);
    backed_.erase(std::string(path));
    return 0;
  }
  // The root folder itself cannot be removed.
  if (path.empty()) return EBUSY;
  if (const int error = remove_below(folder_.get(), std::string(path)); error != 0) return error;
  const std::string prefix = std::string(path) + "/";
  // The prefix ends with '/', so removing "a" does not touch records for "ab"; these are dropped
  // only if the real tree went first.
  for (auto it = backed_.lower_bound(prefix); it != backed_.end() && it->first.starts_with(prefix);) {
    forget_cached(it->second);
    ::unlinkat(backing_.get(), it->second.c_str(), 0);
    it = backed_.erase(it);
  }
  return 0;
}

int OverlayStore::rename(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  changed_ = true;
  const std::string* target_backing = backing_of(to);
  if (const std::string* name = backing_of(from)) {
    // Only the record moves; a file that was at the target goes.
    const auto parent = stat(parent_of(to));
    if (!parent) return parent.error();
    if (!parent->is_dir) return ENOTDIR;
    if (target_backing == nullptr) {
      struct stat st {};
      if (::fstatat(folder_.get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A placeholder cannot replace a real folder.
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (::unlinkat(folder_.get(), target.c_str(), 0) != 0) return errno;
      }
    } else {
      // A placeholder at the target loses its backing file; its record is overwritten below.
      forget_cached(*target_backing);
      ::unlinkat(backing_.get(), target_backing->c_str(), 0);
    }
    // Copied because erasing the source entry destroys what `name` points to.
    const std::string moving = *name;
    backed_.erase(source);
    backed_[target] = moving;
    return 0;
  }
  if (target_backing != nullptr) {
    struct stat st {};
    if (::fstatat(folder_.get(), source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A real folder cannot replace a placeholder file.
    if (S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  // When the target is a placeholder there is no real file at that name, so the rename cannot
  // overwrite one.
  if (::renameat(folder_.get(), source.c_str(), folder_.get(), target.c_str()) != 0) return errno;
  if (target_backing != nullptr) {
    forget_cached(*target_backing);
    ::unlinkat(backing_.get(), target_backing->c_str(), 0);
    backed_.erase(target);
  }
  // The files below a moved folder that are not all local move with it.
  const std::string prefix = source + "/";
  std::vector<std::pair<std::string, std::string>> moved;
  // Records below the source are re-keyed: "a" to "b" turns "a/x" into "b/x"; they are reinserted
  // after the walk so it only sees old keys.
  for (auto it = backed_.lower_bound(prefix); it != backed_.end() && it->first.starts_with(prefix);) {
    moved.emplace_back(target + it->first.substr(source.size()), it->second);
    it = backed_.erase(it);
  }
  for (auto& [path, name] : moved) backed_[std::move(path)] = std::move(name);
  return 0;
}

std::expected<base::UniqueFd, int> OverlayStore::open_file(std::string_view path, int flags) const {
  int fd = -1;
  if (const std::string* name = backing_of(path)) {
    // The caller's flags always gain O_NOFOLLOW and O_CLOEXEC.
    fd = ::openat(backing_.get(), name->c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  } else {
    fd = ::openat(folder_.get(), here(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(errno);
  return base::UniqueFd(fd);
}

std::expected<base::UniqueFd, int> OverlayStore::create_file(std::string_view path, int flags, mode_t mode) {
  // A placeholder's name counts as taken, like a real file's under O_EXCL.
  if (backing_of(path) != nullptr) return std::unexpected(EEXIST);
  const int fd = ::openat(folder_.get(), std::string(path).c_str(),
                          flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  changed_ = true;
  return base::UniqueFd(fd);
}

int OverlayStore::make_link(std::string_view target, std::string_view path) {
  if (backing_of(path) != nullptr) return EEXIST;
  changed_ = true;
  // Links are only ever made in the real folder.
  return ::symlinkat(std::string(target).c_str(), folder_.get(), std::string(path).c_str()) == 0 ? 0 : errno;
}

std::expected<std::string, int> OverlayStore::read_link(std::string_view path) const {
  std::string out(4096, '\0');
  const ssize_t n = ::readlinkat(folder_.get(), std::string(path).c_str(), out.data(), out.size());
  if (n < 0) return std::unexpected(errno);
  // readlinkat does not add a terminator, so the string is cut to the returned length.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int OverlayStore::change_mode(std::string_view path, mode_t mode) {
  if (const std::string* name = backing_of(path)) {
    // Backing files are regular files, so following links is harmless here.
    return ::fchmodat(backing_.get(), name->c_str(), mode, 0) == 0 ? 0 : errno;
  }
  struct stat st {};
  if (::fstatat(folder_.get(), here(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Changing it would change what the link leads to.
  if (S_ISLNK(st.st_mode)) return EOPNOTSUPP;
  return ::fchmodat(folder_.get(), here(path).c_str(), mode, 0) == 0 ? 0 : errno;
}

int OverlayStore::change_owner(std::string_view path, uid_t uid, gid_t gid) {
  if (const std::string* name = backing_of(path)) {
    return ::fchownat(backing_.get(), name->c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  // AT_SYMLINK_NOFOLLOW changes a link's own owner.
  return ::fchownat(folder_.get(), here(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int OverlayStore::change_times(std::string_view path, const struct timespec times[2]) {
  if (const std::string* name = backing_of(path)) {
    return ::utimensat(backing_.get(), name->c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  return ::utimensat(folder_.get(), here(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Reports the real folder's file system, not the backing folder's.
int OverlayStore::statfs(struct statvfs& out) const { return ::fstatvfs(folder_.get(), &out) == 0 ? 0 : errno; }

bool OverlayStore::backing_exists(std::string_view name) const {
  struct stat st {};
  // True only for a regular file.
  return ::fstatat(backing_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

int OverlayStore::adopt_backing(std::string_view path, std::string_view name) {
  // Only an existing record can adopt; its old backing file is deleted and the record points at
  // `name`.
  const auto it = backed_.find(std::string(path));
  if (it == backed_.end()) return EINVAL;
  forget_cached(it->second);
  ::unlinkat(backing_.get(), it->second.c_str(), 0);
  it->second = std::string(name);
  changed_ = true;
  return 0;
}

void OverlayStore::drop_backing(std::string_view name) {
  // backed_ is left as it is.
  forget_cached(std::string(name));
  ::unlinkat(backing_.get(), std::string(name).c_str(), 0);
}

std::vector<std::string> OverlayStore::backing_names() const {
  // Opening "." relative to backing_ gives a second descriptor for names_in to take, so backing_
  // stays open; any error yields an empty list.
  const int fd = ::openat(backing_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  return names_in(fd).value_or(std::vector<std::string>{});
}

}  // namespace quenzil::cfapi::platform
