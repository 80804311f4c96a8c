/*
 * Simulates shell operations (read, list, write, create, remove, rename, recycle, free up space,
 * pin, cancel a fetch, inject a callback) on one sync root whose items live in a real folder on
 * disk. Most public methods take the platform Lock and call resolve, which checks a
 * slash-separated relative path, refuses links and lists each ancestor folder through the
 * provider. The method then acts on the disk, updates the SimRoot item records, marks the change
 * and sends completion notifications. Steps the provider must allow go through acknowledged first,
 * and missing file data is brought in through fetch before it is read or overwritten. Every
 * failure comes back as an errno-style ShellError.
 */
#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"

#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/clock.h"
#include "sync-client-windows-cfapi/platform/file_time.h"
#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

// The folder of the Recycle Bin the shell moves items into.
constexpr std::string_view kRecycleBin = "C:\\$Recycle.Bin\\S-1-5-21-1000";

// Wraps an errno code and message in the unexpected arm, so every method reports failure the same
// way.
std::unexpected<ShellError> fail(int code, std::string message) {
  return std::unexpected(ShellError{code, std::move(message)});
}

// OR-ing with 0x20 folds ASCII upper case to lower case, so 'C' (0x43) becomes 'c' (0x63) and both
// "C:" and "c:" count as a drive; a leading backslash also counts as platform form.
bool is_platform_form(std::string_view path) {
  const bool drive = path.size() >= 2 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':';
  return drive || path.starts_with('\\');
}

// Names are sorted so that listing, recursive removal and pinning visit children in a fixed order;
// an iteration error ends the loop and returns the names gathered so far rather than failing.
std::vector<std::string> child_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Paths without an item record are left alone.
void clear_in_sync(SimRoot& root, const std::string& path) {
  if (const auto it = root.items.find(path); it != root.items.end()) it->second.in_sync = false;
}

}  // namespace

// Uses the glibc symbolic name such as "ENOENT"; for a code it has no name for, the result is "E"
// plus the number, so 9999 gives "E9999".
std::string errno_name(int code) {
  const char* name = strerrorname_np(code);
  return name != nullptr ? name : fmt::format("E{}", code);
}

// root_ is rebuilt from its components behind "/", so it can be compared with the root paths the
// platform keeps, as find_root and move do.
SimShell::SimShell(SimPlatform& platform, const std::filesystem::path& root)
    : platform_(platform), root_("/" + join_relative(path_components(root))) {}

// Splits on '/', dropping empty and "." parts, so "a//./b/" yields {"a","b"}; ".." is refused, not
// resolved. Testing at <= size lets the final part after the last slash be read. An empty path
// yields no components, which only allow_root accepts.
ShellResult<std::vector<std::string>> shell_path_names(std::string_view path, bool allow_root) {
  std::vector<std::string> components;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(EINVAL, "a path may not climb with \"..\"");
    components.emplace_back(part);
  }
  if (components.empty() && !allow_root) return fail(EINVAL, "the sync root itself cannot be used here");
  return components;
}

// Each component must also be free of backslashes and pass is_valid_name; the parts are then
// rejoined with join_relative.
ShellResult<std::string> SimShell::relative(std::string_view path, bool allow_root) const {
  const auto components = shell_path_names(path, allow_root);
  if (!components) return std::unexpected(components.error());
  for (const std::string& part : *components) {
    if (part.find('\\') != std::string::npos) return fail(EINVAL, "names containing \"\\\" are refused");
    if (!is_valid_name(part)) return fail(EINVAL, fmt::format("\"{}\" is not a valid name", part));
  }
  return join_relative(*components);
}

// The unused Lock only makes callers hold the platform lock; the root is looked up afresh on each
// call, and ENODEV means it is not registered.
ShellResult<SimRoot*> SimShell::sync_root(Lock& /*lock*/) const {
  SimRoot* root = platform_.find_root(root_);
  if (root == nullptr) return fail(ENODEV, fmt::format("{} is not a registered sync root", root_.string()));
  return root;
}

// The provider is asked for placeholders only when the folder has an item record with population
// set; a folder with no record returns success at once. An empty dir means the root itself.
ShellStatus SimShell::populate(Lock& lock, const std::string& dir) {
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  const SimItem* item = platform_.find_item(**root, dir);
  if (item == nullptr || !item->population) return {};
  const auto entry = stat_entry(dir.empty() ? root_ : root_ / dir);
  if (!entry || !entry->is_dir) return fail(ENOENT, "no such folder");
  const SimPlatform::Answer answer = platform_.ask(lock, **root, CfCallbackType::FetchPlaceholders, dir);
  switch (answer.kind) {
    // Without a provider the folder shows what is on the disk.
    case SimPlatform::Answer::Kind::NoProvider: return {};
    case SimPlatform::Answer::Kind::TimedOut:
    case SimPlatform::Answer::Kind::Interrupted: return fail(ETIMEDOUT, "the provider did not answer the listing");
    case SimPlatform::Answer::Kind::Answered: break;
  }
  // An answer that is not success is an I/O error here, while a timeout or interruption is
  // reported as ETIMEDOUT.
  if (answer.status != kStatusSuccess) return fail(EIO, "the provider failed the listing");
  return {};
}

// Lists the root and then each proper ancestor of path, top down. For "a/b/c" this populates "",
// "a" and "a/b" but not "a/b/c" itself. An empty path lists nothing, not even the root.
ShellStatus SimShell::populate_ancestors(Lock& lock, const std::string& path) {
  if (path.empty()) return {};
  std::string folder;
  for (;;) {
    if (auto listed = populate(lock, folder); !listed) return listed;
    const std::size_t next = path.find('/', folder.empty() ? 0 : folder.size() + 1);
    if (next == std::string::npos) return {};
    folder = path.substr(0, next);
  }
}

// The order matters: syntax is checked and links refused before any provider call, and ancestors
// are populated so the parent exists on disk before the caller looks at it. The root pointer is
// taken only after populating.
ShellResult<SimShell::Resolved> SimShell::resolve(Lock& lock, std::string_view path, bool allow_root) {
  auto rel = relative(path, allow_root);
  if (!rel) return std::unexpected(rel.error());
  if (crosses_link(root_, *rel)) return fail(EACCES, "the path goes through a link");
  if (auto listed = populate_ancestors(lock, *rel); !listed) return std::unexpected(listed.error());
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  return Resolved{std::move(*rel), *root};
}

// Asks the provider for leave to go ahead, with what naming the step in messages. Having no
// provider means yes, no answer means ETIMEDOUT, and an answer other than success means EACCES,
// unlike populate, which reports EIO.
ShellStatus SimShell::acknowledged(Lock& lock, CfCallbackType type, const std::string& path,
                                   const SimCallbackArgs& args, const char* what) {
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  const SimPlatform::Answer answer = platform_.ask(lock, **root, type, path, args);
  switch (answer.kind) {
    // Without a provider to ask, the service goes ahead.
    case SimPlatform::Answer::Kind::NoProvider: return {};
    case SimPlatform::Answer::Kind::TimedOut:
    case SimPlatform::Answer::Kind::Interrupted:
      return fail(ETIMEDOUT, fmt::format("the provider did not answer the {}", what));
    case SimPlatform::Answer::Kind::Answered: break;
  }
  if (answer.status != kStatusSuccess) return fail(EACCES, fmt::format("the provider refused the {}", what));
  return {};
}

// Every outcome other than Delivered is EIO; only the message tells a missing connection, a late
// delivery and a failure apart.
ShellStatus SimShell::fetch(Lock& lock, const std::string& path, ByteRange range) {
  switch (platform_.fetch_missing(lock, root_, path, range)) {
    case SimPlatform::FetchOutcome::Delivered: return {};
    case SimPlatform::FetchOutcome::NotConnected: return fail(EIO, "the provider is not connected");
    case SimPlatform::FetchOutcome::TimedOut:
    case SimPlatform::FetchOutcome::Interrupted: return fail(EIO, "the provider did not deliver the data in time");
    case SimPlatform::FetchOutcome::Failed: break;
  }
  return fail(EIO, "the provider failed the fetch");
}

ShellResult<std::string> SimShell::read(std::string_view path, uint64_t offset, uint64_t length) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  const auto entry = stat_entry(root_ / rel);
  if (!entry) return fail(entry.error(), "no such file");
  if (entry->is_link) return fail(ELOOP, "the simulator does not follow links");
  if (entry->is_dir) return fail(EISDIR, "a folder has no content to read");
  // The range is clamped to the file. With size 100, offset 40 and length 1000, 1000 > 60 gives
  // end 100; with length 20, end is 60; with offset 150, begin and end are both 100 and nothing is
  // read. Comparing against size - begin avoids overflowing begin + length.
  const uint64_t begin = std::min(offset, entry->size);
  const uint64_t end = length > entry->size - begin ? entry->size : begin + length;
  // Only a non-empty range asks the provider for data.
  if (begin < end) {
    if (auto fetched = fetch(lock, rel, {begin, end}); !fetched) return std::unexpected(fetched.error());
  }
  const auto bytes = read_at(root_ / rel, begin, end - begin);
  if (!bytes) return fail(bytes.error(), "the file could not be read");
  return *bytes;
}

// resolve lists only the ancestors, so the folder itself is populated here before it is read. A
// link to a folder is refused with ENOTDIR.
ShellResult<std::vector<ShellEntry>> SimShell::list(std::string_view dir) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, dir, true);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  if (auto listed = populate(lock, rel); !listed) return std::unexpected(listed.error());
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  const std::filesystem::path folder = rel.empty() ? root_ : root_ / rel;
  const auto entry = stat_entry(folder);
  if (!entry) return fail(entry.error(), "no such folder");
  if (!entry->is_dir || entry->is_link) return fail(ENOTDIR, "not a folder");
  std::vector<ShellEntry> out;
  for (const std::string& name : child_names(folder)) {
    // A name the service cannot show (one with "\" in it) is not listed.
    if (!is_valid_name(name)) continue;
    const auto child = stat_entry(folder / name);
    // A child that vanished between the listing and the stat is skipped.
    if (!child) continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    const SimItem* item = platform_.find_item(**root, path);
    // The item record may be null for an entry the platform does not know, and file_attributes_of
    // is given that null.
    out.push_back({name, child->is_dir, child->size, file_attributes_of(child->is_dir, child->is_link, child->size, item)});
  }
  return out;
}

// The parent must already be a folder. Writing replaces the whole content and is finished as if
// the writer then closed the file.
ShellStatus SimShell::write(std::string_view path, std::string_view text) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  const auto parent = stat_entry(root_ / parent_of(rel));
  if (!parent || !parent->is_dir) return fail(ENOENT, "the folder does not exist");
  const std::filesystem::path real = root_ / rel;
  if (const auto entry = stat_entry(real)) {
    if (entry->is_link) return fail(ELOOP, "the simulator does not follow links");
    if (entry->is_dir) return fail(EISDIR, "a folder cannot be written");
    // A program writes to a file whose content is all there.
    if (auto fetched = fetch(lock, rel, {0, entry->size}); !fetched) return fetched;
  }
  // A new file skips the fetch and is simply created by the write.
  if (const int error = write_whole(real, text); error != 0) return fail(error, "the file could not be written");
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  // The record's present ranges are reset to exactly [0, new length), and its write time comes
  // from the simulator clock.
  if (SimItem* item = platform_.find_item(**root, rel)) {
    item->present.clear();
    item->present.add({0, text.size()});
    item->last_write_time = file_time_from_unix_ms(static_cast<int64_t>(platform_.clock().now_ms()));
  }
  platform_.mark_changed(**root, rel);
  platform_.notify(**root, CfCallbackType::NotifyFileCloseCompletion, rel);
  return {};
}

// Shared by create_file and mkdir; make returns 0 or an errno value. Creation is not put to the
// provider first; it is only marked changed and notified afterwards.
ShellStatus SimShell::create(std::string_view path, int (*make)(const std::filesystem::path&), const char* failure) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  if (const int error = make(root_ / resolved->path); error != 0) return fail(error, failure);
  platform_.mark_changed(*resolved->root, resolved->path);
  platform_.notify(*resolved->root, CfCallbackType::NotifyFileCloseCompletion, resolved->path);
  return {};
}

ShellStatus SimShell::create_file(std::string_view path) {
  // A new file is sparse and zero bytes long.
  return create(path, [](const std::filesystem::path& real) { return create_sparse_file(real, 0); },
                "the file could not be created");
}

ShellStatus SimShell::mkdir(std::string_view dir) {
  // An existing item makes ::mkdir fail, and its errno, such as EEXIST, becomes the error.
  return create(dir, [](const std::filesystem::path& real) { return ::mkdir(real.c_str(), 0755) == 0 ? 0 : errno; },
                "the folder could not be created");
}

// Decrements the hold count and erases it at zero or below, so the map only keeps positive counts.
// A close without a hold still sends the completion notification.
ShellStatus SimShell::close(std::string_view path) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  auto& holds = resolved->root->shell_holds;
  if (!stat_entry(root_ / resolved->path)) return fail(ENOENT, "no such file");
  if (auto held = holds.find(resolved->path); held != holds.end() && --held->second <= 0) holds.erase(held);
  platform_.notify(*resolved->root, CfCallbackType::NotifyFileCloseCompletion, resolved->path);
  return {};
}

// operator[] starts a new path's count at zero before incrementing it.
ShellStatus SimShell::hold_open(std::string_view path) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  if (!stat_entry(root_ / resolved->path)) return fail(ENOENT, "no such file");
  ++resolved->root->shell_holds[resolved->path];
  return {};
}

ShellStatus SimShell::remove(std::string_view path) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  return remove_item(lock, resolved->path);
}

// Removes depth first: a real folder (not a link) is populated and each child removed first, each
// with its own delete request, so the folder is empty when std::filesystem::remove runs. The first
// failure stops the walk, and children already removed stay gone.
ShellStatus SimShell::remove_item(Lock& lock, const std::string& path) {
  const auto entry = stat_entry(root_ / path);
  if (!entry) return fail(ENOENT, "no such file or folder");
  if (entry->is_dir && !entry->is_link) {
    if (auto listed = populate(lock, path); !listed) return listed;
    for (const std::string& name : child_names(root_ / path)) {
      if (auto removed = remove_item(lock, path + "/" + name); !removed) return removed;
    }
  }
  if (auto allowed = acknowledged(lock, CfCallbackType::NotifyDelete, path, {}, "delete"); !allowed) return allowed;
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  std::filesystem::remove(root_ / path, ec);
  if (ec) return fail(ec.value(), "the item could not be removed");
  SimCallbackArgs args;
  // The identity is read before drop_items is called, so the completion notification can carry it.
  if (const SimItem* item = platform_.find_item(**root, path)) args.identity = item->identity;
  platform_.drop_items(**root, path);
  platform_.mark_changed(**root, path);
  platform_.notify(**root, CfCallbackType::NotifyDeleteCompletion, path, args);
  return {};
}

ShellStatus SimShell::rename(std::string_view from, std::string_view to) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, from, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  return move(lock, rel, to);
}

// The target is either a platform-form path located by the platform, which may fall under this
// root, another root or no root, or a slash-separated path relative to this root.
ShellStatus SimShell::move(Lock& lock, const std::string& from, std::string_view to) {
  const auto source = stat_entry(root_ / from);
  if (!source) return fail(ENOENT, "no such file or folder");
  const bool from_dir = source->is_dir;
  std::optional<std::string> inside;  // the target under this root
  std::filesystem::path target_real;
  std::u16string target_platform;
  if (is_platform_form(to)) {
    const auto location = platform_.locate(to_utf16(to));
    if (!location) return fail(EINVAL, "the target is not a full path");
    // Moving into a different sync root is refused with EXDEV.
    if (location->root != nullptr && location->root->real != root_) return fail(EXDEV, "the target is under another sync root");
    if (location->root != nullptr) {
      inside = location->path;
    } else {
      // A target outside every root has its name checked, is refused if it crosses a link below
      // outside_dir, and is given with backslashes in the rename request.
      if (!is_valid_name(last_component(location->path))) return fail(EINVAL, "the target's name is not valid");
      const auto& outside = platform_.options_.outside_dir;
      if (crosses_link(outside, location->real.lexically_relative(outside).generic_string())) {
        return fail(EACCES, "the target goes through a link");
      }
      target_real = location->real;
      std::string text(to);
      std::replace(text.begin(), text.end(), '/', '\\');
      target_platform = to_utf16(text);
    }
  } else {
    const auto target = relative(to, false);
    if (!target) return std::unexpected(target.error());
    inside = *target;
  }
  if (inside) {
    // Inside the root, the root itself is not a target, renaming an item onto itself succeeds
    // without asking anyone, and a folder cannot move below itself.
    if (inside->empty()) return fail(EINVAL, "the sync root itself cannot be the target");
    if (*inside == from) return {};
    if (is_at_or_below(*inside, from)) return fail(EINVAL, "a folder cannot move into itself");
    if (crosses_link(root_, *inside)) return fail(EACCES, "the target goes through a link");
    if (auto listed = populate_ancestors(lock, *inside); !listed) return listed;
    const auto parent = stat_entry(root_ / parent_of(*inside));
    if (!parent || !parent->is_dir) return fail(ENOENT, "the target folder does not exist");
    target_real = root_ / *inside;
    target_platform = platform_form(root_, *inside);
  }
  // Replacing is allowed only file over file inside the root; any existing target outside the root
  // is refused.
  if (const auto existing = stat_entry(target_real)) {
    // A file may replace a file (saving through a temporary file does);
    // nothing replaces a folder.
    if (existing->is_dir || from_dir || !inside) return fail(EEXIST, "the target exists");
  }
  SimCallbackArgs args;
  args.other_path = target_platform;
  // The provider sees the request, with the target's platform form in other_path, before the disk
  // is touched.
  if (auto allowed = acknowledged(lock, CfCallbackType::NotifyRename, from, args, "rename"); !allowed) return allowed;
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  // A target outside the root gets its parent folders made first.
  if (!inside) std::filesystem::create_directories(target_real.parent_path(), ec);
  std::filesystem::rename(root_ / from, target_real, ec);
  // A rename across devices falls back to a recursive copy followed by remove_all of the source;
  // if the copy fails, the source is kept.
  if (ec.value() == EXDEV) {
    std::filesystem::copy(root_ / from, target_real, std::filesystem::copy_options::recursive, ec);
    if (!ec) std::filesystem::remove_all(root_ / from, ec);
  }
  if (ec) return fail(ec.value(), "the item could not be moved");
  // The old parent's record and, for a move inside the root, the new parent's record lose in_sync.
  clear_in_sync(**root, parent_of(from));
  // Leaving the root drops the item records and sends no completion, since the item no longer
  // belongs to this root.
  if (!inside) {
    platform_.drop_items(**root, from);
    return {};
  }
  // Records follow the item to its new path, and the completion is sent at the new path with the
  // old path in platform form.
  platform_.move_items(**root, from, *inside);
  clear_in_sync(**root, parent_of(*inside));
  SimCallbackArgs completion;
  completion.other_path = platform_form(root_, from);
  platform_.notify(**root, CfCallbackType::NotifyRenameCompletion, *inside, completion);
  return {};
}

// The recycled name is "$R", the counter as six upper-case hex digits, then the extension from the
// last dot. The third recycle of "report.txt" gives "$R000003.txt", and ".profile" gets no
// extension since its only dot comes first. The counter is raised before the move, so a failed
// move still uses a number.
ShellResult<std::string> SimShell::recycle(std::string_view path) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  const std::string name = last_component(rel);
  const std::size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  const std::string code = fmt::format("{:06X}", ++platform_.recycled_);
  const std::string target = fmt::format("{}\\$R{}{}", kRecycleBin, code, extension);
  if (auto moved = move(lock, rel, target); !moved) return std::unexpected(moved.error());
  // The "$I" file says where the item came from, so it could be restored.
  const auto companion = platform_.locate(to_utf16(fmt::format("{}\\$I{}{}", kRecycleBin, code, extension)));
  if (companion) write_whole(companion->real, from_utf16_lossy(platform_form(root_, rel)));
  return target;
}

// Only a file with an item record that is in sync can be dehydrated; folders are refused with
// EISDIR.
ShellStatus SimShell::free_up_space(std::string_view path) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  const auto entry = stat_entry(root_ / rel);
  if (!entry) return fail(ENOENT, "no such file");
  if (entry->is_dir) return fail(EISDIR, "free up space works on files");
  const SimItem* item = platform_.find_item(*resolved->root, rel);
  if (item == nullptr) return fail(EINVAL, "the file is not a placeholder");
  // Its local changes have not reached the server: dropping them would
  // lose them, so the provider is not even asked.
  if (!item->in_sync) return fail(EBUSY, "the file is not in sync");
  if (auto allowed = acknowledged(lock, CfCallbackType::NotifyDehydrate, rel, {}, "dehydration"); !allowed) {
    return allowed;
  }
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  // The record is looked up again after the provider is asked, since the file can be gone by then.
  SimItem* still = platform_.find_item(**root, rel);
  if (still == nullptr) return fail(ENOENT, "the file went away");
  platform_.dehydrate(**root, rel, *still);
  // After dehydration the pin becomes Unpinned.
  still->pin = CfPinState::Unpinned;
  platform_.notify(**root, CfCallbackType::NotifyDehydrateCompletion, rel);
  return {};
}

// allow_root lets the whole root be pinned. Pinning a file starts the walk with that file, which
// goes straight into files.
ShellStatus SimShell::pin(std::string_view path, bool pinned) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, true);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  // Everything below a folder is pinned with it, so list it all first.
  std::vector<std::string> folders{rel};
  std::vector<std::string> files;
  // Depth-first walk with a stack: folders are populated so their placeholders exist before pin
  // states are set, and files and links are collected without being entered.
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    const auto entry = stat_entry(folder.empty() ? root_ : root_ / folder);
    if (!entry) return fail(ENOENT, "no such file or folder");
    if (!entry->is_dir || entry->is_link) {
      files.push_back(folder);
      continue;
    }
    if (auto listed = populate(lock, folder); !listed) return listed;
    for (const std::string& name : child_names(folder.empty() ? root_ : root_ / folder)) {
      folders.push_back(folder.empty() ? name : folder + "/" + name);
    }
  }
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  // Only the named path needs an item record; records below it are changed whether or not the walk
  // found them.
  if (platform_.find_item(**root, rel) == nullptr) return fail(EINVAL, "not a placeholder");
  for (auto& [below, item] : (*root)->items) {
    // Unpinning sets Unspecified, not Unpinned.
    if (is_at_or_below(below, rel)) item.pin = pinned ? CfPinState::Pinned : CfPinState::Unspecified;
  }
  if (!pinned) return {};
  // Files are fetched whole, {0, UINT64_MAX}, in sorted order; the first failure stops the rest,
  // but the pin states already set are kept.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    if (auto fetched = fetch(lock, file, {0, UINT64_MAX}); !fetched) return fetched;
  }
  return {};
}

// Cancels every outstanding FetchData request for this path in this root.
ShellStatus SimShell::cancel_fetch(std::string_view path) {
  Lock lock(platform_);
  const auto resolved = resolve(lock, path, false);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string& rel = resolved->path;
  SimRoot* const root = resolved->root;
  const auto entry = stat_entry(root_ / rel);
  if (!entry) return fail(ENOENT, "no such file");
  bool named = false;
  for (const auto& [key, request] : platform_.outstanding_) {
    if (request->type != CfCallbackType::FetchData || request->root != root_ || request->path != rel) continue;
    platform_.cancel_fetch(*root, rel, *request);
    named = true;
  }
  // With no such request, a CancelFetchData notification covering the whole file length is still
  // sent.
  if (!named) {
    SimCallbackArgs args;
    args.cancel.length = static_cast<int64_t>(entry->size);
    platform_.notify(*root, CfCallbackType::CancelFetchData, rel, args);
  }
  return {};
}

// Sends the provider a hand-built callback, passing its null and no-context flags through as
// given.
ShellResult<InjectedOutcome> SimShell::inject(const InjectedCallback& callback) {
  Lock lock(platform_);
  const auto root = sync_root(lock);
  if (!root) return std::unexpected(root.error());
  if (!(*root)->connection) return fail(ENOTCONN, "the provider is not connected");
  SimCallbackArgs args;
  args.fetch_data = callback.fetch_data;
  args.other_path = callback.other_path;
  args.path_units = callback.normalized_path;
  args.identity = callback.file_identity;
  args.null_path = callback.null_normalized_path;
  args.null_info = callback.null_info;
  args.null_parameters = callback.null_parameters;
  args.no_context = callback.no_context;
  args.answer_optional_range = false;
  const bool answerable = callback.type == CfCallbackType::FetchData ||
                          callback.type == CfCallbackType::FetchPlaceholders ||
                          callback.type == CfCallbackType::NotifyDehydrate ||
                          callback.type == CfCallbackType::NotifyDelete || callback.type == CfCallbackType::NotifyRename;
  // Answerable types that expect an answer and have info become tracked requests; a FetchData
  // request counts as done once its required range is answered, any other once it is answered, and
  // the keys, the done flag and the status come back.
  if (callback.expect_answer && answerable && !callback.null_info) {
    const auto request = platform_.raise_request(**root, callback.type, callback.path, args);
    if (!request) return fail(ENOTSUP, "the provider has no callback of that type");
    const bool done = platform_.await(lock, *request, [&] {
      return request->type == CfCallbackType::FetchData ? answered_in(*request, request->required) : request->answered;
    });
    return InjectedOutcome{request->transfer_key, request->request_key, done, request->status};
  }
  InjectedOutcome outcome;
  // Other callbacks get two fresh consecutive keys from next_key_.
  outcome.transfer_key = args.transfer_key = platform_.next_key_++;
  outcome.request_key = args.request_key = platform_.next_key_++;
  // The flag is held by shared_ptr, so any copy passed on keeps it alive even after a timeout
  // return.
  const auto finished = std::make_shared<bool>(false);
  if (!platform_.raise(**root, callback.type, callback.path, args, nullptr, finished)) {
    return fail(ENOTSUP, "the provider has no callback of that type");
  }
  // Real time: a callback that never returns is the provider's fault, and
  // this only keeps the test from hanging on it.
  if (!platform_.changed_.wait_for(lock.lock(), platform_.options_.answer_timeout, [&] { return *finished; })) {
    return fail(ETIMEDOUT, "the callback did not return");
  }
  return outcome;
}

}  // namespace quenzil::cfapi::platform
