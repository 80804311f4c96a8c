/*
 * Keeps a remote store in memory for the provider's tests: items keyed by a normalized "/a/b"
 * path, each with its placeholder entry and its bytes per revision. Test-side methods fill the
 * store, queue failures and upload answers, and set holds. The backend methods the provider calls
 * each record a Call, may wait on a hold, take any queued failure, and then read or change the
 * store. Everything shares mutex_. changed_ is notified on each recorded call and each hold
 * change, which wakes both held backend calls and wait_for_calls. A hold waits at most kHoldBound,
 * after which the call goes on by itself.
 */
#include "testing/cfapi/scripted_backend.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/rt/mutex.h"
#include "base/sha256.h"

namespace quenzil::testkit {

namespace {

// How long a held upload waits before it goes on by itself, so a test that
// forgets to release fails instead of hanging.
constexpr std::chrono::seconds kHoldBound{20};

// Keeps everything before the last '/': "/Docs/a.txt" gives "/Docs", while "/a" and a path with no
// '/' both give "". list_children reads "" as the root.
std::string parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

// Trailing separators are dropped first, then the text after the last '/' or '\' is kept:
// "\root\Docs\" gives "Docs", and "a.txt" gives "a.txt".
std::string name_of(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/" and the path with "/" between components, whichever form it came in.
std::string normalized(std::string_view path) {
  // Leading separators are dropped and a single '/' is put in front. So "\Docs\a.txt",
  // "Docs/a.txt" and "/Docs/a.txt" all become "/Docs/a.txt", and "" becomes "/". Trailing
  // separators are kept.
  std::string out = "/";
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  for (const char c : path) out += c == '\\' ? '/' : c;
  return out;
}

// Builds the record that each backend method pushes through record().
ScriptedBackend::Call call_of(std::string op, std::string path, std::optional<std::string> revision = std::nullopt,
                              std::string other = {}) {
  ScriptedBackend::Call call;
  call.op = std::move(op);
  call.path = std::move(path);
  call.revision = std::move(revision);
  call.other = std::move(other);
  return call;
}

}  // namespace

// An empty item id becomes "id:" plus the normalized path. The revision serves both as the entry's
// identity and as the key of its content; it is copied into identity before being moved into the
// map. Revisions put earlier for the same path stay readable.
void ScriptedBackend::put_file(const std::string& path, std::string content, std::string revision,
                               std::string item_id) {
  rt::MutexLock lock(mutex_);
  Item& item = items_[normalized(path)];
  item.entry.item_id = item_id.empty() ? "id:" + normalized(path) : std::move(item_id);
  item.entry.name = name_of(path);
  item.entry.remote_path = normalized(path);
  item.entry.identity = revision;
  item.entry.size = content.size();
  item.entry.modified_ms = 1'700'000'000'000;
  item.entry.created_ms = 1'600'000'000'000;
  item.entry.is_dir = false;
  item.contents[std::move(revision)] = std::move(content);
}

// Folders get no content. Fields this does not set, such as size, keep whatever an earlier put
// left on the same path.
void ScriptedBackend::put_folder(const std::string& path, std::string revision, std::string item_id) {
  rt::MutexLock lock(mutex_);
  Item& item = items_[normalized(path)];
  item.entry.item_id = item_id.empty() ? "id:" + normalized(path) : std::move(item_id);
  item.entry.name = name_of(path);
  item.entry.remote_path = normalized(path);
  item.entry.identity = std::move(revision);
  item.entry.is_dir = true;
}

// items_.at throws std::out_of_range when the path was never put. The entry's identity is left
// alone, so open_read can read the added revision while listings still show the current one.
void ScriptedBackend::put_revision(const std::string& path, std::string revision, std::string content) {
  rt::MutexLock lock(mutex_);
  items_.at(normalized(path)).contents[std::move(revision)] = std::move(content);
}

// Only the current revision's bytes shrink. entry.size stays as it was, so the listed size and the
// bytes read_range returns can differ.
void ScriptedBackend::truncate_content(const std::string& path, std::size_t size) {
  rt::MutexLock lock(mutex_);
  Item& item = items_.at(normalized(path));
  item.contents[item.entry.identity].resize(size);
}

// Only the item at that exact path goes; items below a removed folder stay in items_.
void ScriptedBackend::remove(const std::string& path) {
  rt::MutexLock lock(mutex_);
  items_.erase(normalized(path));
}

std::optional<cfapi::PlaceholderEntry> ScriptedBackend::item(const std::string& path) const {
  rt::MutexLock lock(mutex_);
  const auto it = items_.find(normalized(path));
  if (it == items_.end()) return std::nullopt;
  return it->second.entry;
}

// Returns the bytes of the revision the entry names as current, or nullopt when that revision has
// nothing stored.
std::optional<std::string> ScriptedBackend::content(const std::string& path) const {
  rt::MutexLock lock(mutex_);
  const auto it = items_.find(normalized(path));
  if (it == items_.end()) return std::nullopt;
  const auto content = it->second.contents.find(it->second.entry.identity);
  if (content == it->second.contents.end()) return std::nullopt;
  return content->second;
}

// Failures queue per op name in the order they are added. take_failure counts down the earliest
// one's skip, then returns its error once.
void ScriptedBackend::fail_next(const std::string& op, base::Error error, int skip) {
  rt::MutexLock lock(mutex_);
  failures_.emplace(op, Failure{std::move(error), skip});
}

// upload_file returns the answers queued here, one per call and in order. They are consulted after
// a hold and a queued failure, but before the store is looked at.
void ScriptedBackend::answer_uploads(std::vector<cfapi::UploadOutcome> outcomes) {
  rt::MutexLock lock(mutex_);
  upload_answers_.insert(upload_answers_.end(), outcomes.begin(), outcomes.end());
}

// One-shot: the next create_item that gets past its failure check clears this flag, returns an
// empty optional and stores nothing.
void ScriptedBackend::create_nothing_next() {
  rt::MutexLock lock(mutex_);
  create_nothing_ = true;
}

// Overrides can_dehydrate's answer for this item id; without an override, the answer is whether
// the id exists.
void ScriptedBackend::set_dehydratable(const std::string& item_id, bool dehydratable) {
  rt::MutexLock lock(mutex_);
  dehydratable_[item_id] = dehydratable;
}

void ScriptedBackend::hold_uploads() { set_held(&ScriptedBackend::uploads_held_, true); }
void ScriptedBackend::release_uploads() { set_held(&ScriptedBackend::uploads_held_, false); }
void ScriptedBackend::hold_creations() { set_held(&ScriptedBackend::creations_held_, true); }
void ScriptedBackend::hold_reads() { set_held(&ScriptedBackend::reads_held_, true); }
// Clears the offset hold as well, so one release frees both kinds of held read.
void ScriptedBackend::release_reads() {
  {
    rt::MutexLock lock(mutex_);
    reads_held_at_.reset();
  }
  set_held(&ScriptedBackend::reads_held_, false);
}
// Only read_range calls whose offset equals `offset` wait; others pass. release_reads() clears it.
void ScriptedBackend::hold_reads_at(uint64_t offset) {
  rt::MutexLock lock(mutex_);
  reads_held_at_ = offset;
}
void ScriptedBackend::release_creations() { set_held(&ScriptedBackend::creations_held_, false); }
void ScriptedBackend::hold_listings() { set_held(&ScriptedBackend::listings_held_, true); }
void ScriptedBackend::release_listings() { set_held(&ScriptedBackend::listings_held_, false); }

// Only a create_item for this normalized path waits, at its first hold point.
void ScriptedBackend::hold_creation_of(const std::string& path) {
  rt::MutexLock lock(mutex_);
  creations_held_at_.insert(normalized(path));
}

void ScriptedBackend::release_creation_of(const std::string& path) {
  {
    rt::MutexLock lock(mutex_);
    creations_held_at_.erase(normalized(path));
  }
  changed_.notify_all();
}

// Takes a pointer to one of the bool hold fields, so every hold and release shares this body. The
// notify wakes the waiters to recheck their predicates.
void ScriptedBackend::set_held(bool ScriptedBackend::*held, bool value) {
  {
    rt::MutexLock lock(mutex_);
    this->*held = value;
  }
  changed_.notify_all();
}

// On each wake, counts the recorded calls with this op. Returns true once there are at least
// `count`, or false if `bound` passes first.
bool ScriptedBackend::wait_for_calls(const std::string& op, std::size_t count, std::chrono::milliseconds bound) const {
  rt::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, bound, [&]() REQUIRES(mutex_) {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                  [&](const Call& call) { return call.op == op; })) >= count;
  });
}

std::vector<ScriptedBackend::Call> ScriptedBackend::calls() const {
  rt::MutexLock lock(mutex_);
  return calls_;
}

std::vector<ScriptedBackend::Call> ScriptedBackend::calls(const std::string& op) const {
  std::vector<Call> out;
  // Filters a snapshot outside the lock; the snapshot is a temporary, so its calls are moved out
  // of it.
  for (Call& call : calls()) {
    if (call.op == op) out.push_back(std::move(call));
  }
  return out;
}

std::size_t ScriptedBackend::open_sessions() const {
  rt::MutexLock lock(mutex_);
  return sessions_.size();
}

// Callers hold mutex_; the notify lets wait_for_calls see the new call.
void ScriptedBackend::record(Call call) {
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

// Callers hold mutex_. A failure with skip 2 lets two calls of its op pass, fails the third, and
// is then erased.
std::optional<base::Error> ScriptedBackend::take_failure(const std::string& op) {
  const auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  base::Error error = std::move(it->second.error);
  failures_.erase(it);
  return error;
}

// A linear scan over items_ in path order; if ids repeat, the first path wins.
std::map<std::string, ScriptedBackend::Item>::iterator ScriptedBackend::find_by_id(std::string_view item_id) {
  return std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.second.entry.item_id == item_id; });
}

// Uploads and creations share this counter, so each revision they make has its own name.
std::string ScriptedBackend::next_revision() { return fmt::format("rev-{}", next_revision_++); }

base::Result<std::vector<cfapi::PlaceholderEntry>> ScriptedBackend::list_children(
    std::optional<std::string_view> folder) {
  rt::UniqueLock lock(mutex_);
  // The call is recorded before the hold, so a test waiting for it sees it while the listing is
  // still held.
  record(call_of("list_children", folder ? std::string(*folder) : "<root>"));
  changed_.wait_for(lock, kHoldBound, [&]() REQUIRES(mutex_) { return !listings_held_; });
  if (auto failure = take_failure("list_children")) return std::unexpected(std::move(*failure));
  const std::string parent = folder ? normalized(*folder) : "/";
  std::vector<cfapi::PlaceholderEntry> out;
  // Only direct children are listed: "/Docs/a.txt" lists under "/Docs", "/a.txt" under "/", and
  // "/Docs/Sub/b" under neither.
  for (const auto& [path, item] : items_) {
    const std::string of = parent_of(path);
    if ((of.empty() ? "/" : of) == parent) out.push_back(item.entry);
  }
  return out;
}

base::Result<std::optional<cfapi::PlaceholderEntry>> ScriptedBackend::lookup_item(std::string_view path) {
  rt::MutexLock lock(mutex_);
  record(call_of("lookup_item", std::string(path)));
  if (auto failure = take_failure("lookup_item")) return std::unexpected(std::move(*failure));
  const auto it = items_.find(normalized(path));
  if (it == items_.end()) return std::optional<cfapi::PlaceholderEntry>();
  cfapi::PlaceholderEntry entry = it->second.entry;
  // The name is taken from the path asked for rather than from the stored entry.
  entry.name = name_of(path);
  return entry;
}

base::Result<cfapi::ReadSession> ScriptedBackend::open_read(std::string_view item_id, std::string_view revision_id) {
  rt::MutexLock lock(mutex_);
  record(call_of("open_read", std::string(item_id), std::string(revision_id)));
  if (auto failure = take_failure("open_read")) return std::unexpected(std::move(*failure));
  const auto it = find_by_id(item_id);
  if (it == items_.end()) return base::fail(fmt::format("no item {}", item_id));
  const auto content = it->second.contents.find(std::string(revision_id));
  if (content == it->second.contents.end()) return base::fail(fmt::format("no revision {} of {}", revision_id, item_id));
  // The session's size is the entry's current size, even when another revision is opened. Its hash
  // is the SHA-256 of the opened revision's bytes.
  cfapi::ReadSession session{fmt::format("session-{}", next_session_++), std::string(item_id),
                             std::string(revision_id), it->second.entry.size, base::sha256_hex(content->second)};
  // Tracked until close_read; open_sessions() counts these.
  sessions_.emplace(session.session_id, session.revision_id);
  return session;
}

base::Result<std::string> ScriptedBackend::read_range(const cfapi::ReadSession& session, uint64_t offset,
                                                      uint64_t length) {
  rt::UniqueLock lock(mutex_);
  Call call = call_of("read_range", session.item_id, session.revision_id);
  call.offset = offset;
  call.length = length;
  record(std::move(call));
  // Waits while all reads are held or while this offset is the held one; either wait ends after
  // kHoldBound.
  changed_.wait_for(lock, kHoldBound, [&]() REQUIRES(mutex_) { return !reads_held_ && reads_held_at_ != offset; });
  if (auto failure = take_failure("read_range")) return std::unexpected(std::move(*failure));
  const auto it = find_by_id(session.item_id);
  if (it == items_.end()) return base::fail(fmt::format("no item {}", session.item_id));
  const std::string& content = it->second.contents.at(session.revision_id);
  // An offset past the end gives empty text; otherwise substr clips. Example: 10 bytes, offset 8,
  // length 4 give the last 2 bytes.
  if (offset >= content.size()) return std::string();
  return content.substr(offset, length);
}

base::Status ScriptedBackend::close_read(const cfapi::ReadSession& session, std::string_view outcome) {
  rt::MutexLock lock(mutex_);
  record(call_of("close_read", session.item_id, session.revision_id, std::string(outcome)));
  // The session is dropped before any injected failure, so a failed close still lowers
  // open_sessions().
  sessions_.erase(session.session_id);
  if (auto failure = take_failure("close_read")) return std::unexpected(std::move(*failure));
  return {};
}

bool ScriptedBackend::can_dehydrate(std::string_view item_id) {
  rt::MutexLock lock(mutex_);
  record(call_of("can_dehydrate", std::string(item_id)));
  const auto it = dehydratable_.find(std::string(item_id));
  if (it != dehydratable_.end()) return it->second;
  return find_by_id(item_id) != items_.end();
}

base::Status ScriptedBackend::delete_item(std::string_view item_id, std::optional<std::string_view> expected_revision) {
  rt::MutexLock lock(mutex_);
  record(call_of("delete_item", std::string(item_id),
          expected_revision ? std::optional<std::string>(*expected_revision) : std::nullopt));
  if (auto failure = take_failure("delete_item")) return std::unexpected(std::move(*failure));
  // A missing item is not an error, and expected_revision is only recorded, never compared.
  if (const auto it = find_by_id(item_id); it != items_.end()) items_.erase(it);
  return {};
}

base::Status ScriptedBackend::move_item(std::string_view item_id, std::string_view new_path,
                                        std::optional<std::string_view> expected_revision) {
  rt::MutexLock lock(mutex_);
  record(call_of("move_item", std::string(item_id),
          expected_revision ? std::optional<std::string>(*expected_revision) : std::nullopt, std::string(new_path)));
  if (auto failure = take_failure("move_item")) return std::unexpected(std::move(*failure));
  const auto it = find_by_id(item_id);
  if (it == items_.end()) return base::fail(fmt::format("no item {}", item_id));
  const std::string from = it->first;
  const std::string to = normalized(new_path);
  std::map<std::string, Item> moved;
  for (auto at = items_.begin(); at != items_.end();) {
    // Moves the item and everything under it. With from "/A" and to "/B", "/A/x" becomes "/B/x",
    // while "/AB" stays because the prefix test needs the '/'.
    if (at->first == from || at->first.starts_with(from + "/")) {
      Item item = std::move(at->second);
      const std::string path = to + at->first.substr(from.size());
      item.entry.remote_path = path;
      item.entry.name = name_of(path);
      moved.emplace(path, std::move(item));
      at = items_.erase(at);
    } else {
      ++at;
    }
  }
  // std::map::merge leaves behind any moved entry whose path already exists in items_, so an item
  // already at the destination is kept.
  items_.merge(moved);
  return {};
}

base::Result<cfapi::UploadOutcome> ScriptedBackend::upload_file(std::string_view item_id, std::string_view local_path,
                                                                 std::optional<std::string_view> base_revision) {
  // The file is read before the call shows, so a test that waits for the
  // call knows which content this upload sends.
  std::optional<base::Result<std::string>> bytes;
  if (read_local_) bytes = read_local_(local_path);
  rt::UniqueLock lock(mutex_);
  record(call_of("upload_file", std::string(item_id),
          base_revision ? std::optional<std::string>(*base_revision) : std::nullopt, std::string(local_path)));
  changed_.wait_for(lock, kHoldBound, [&]() REQUIRES(mutex_) { return !uploads_held_; });
  if (auto failure = take_failure("upload_file")) return std::unexpected(std::move(*failure));
  // A queued answer takes precedence over the store, which is then left unchanged.
  if (!upload_answers_.empty()) {
    cfapi::UploadOutcome answer = std::move(upload_answers_.front());
    upload_answers_.pop_front();
    return answer;
  }
  const auto it = find_by_id(item_id);
  if (it == items_.end()) return cfapi::UploadOutcome::item_gone();
  if (!bytes) return base::fail("this backend cannot read local files");
  if (!*bytes) return base::fail(fmt::format("reading {} failed", local_path), std::move(*bytes).error());
  Item& item = it->second;
  // When the bytes match the current revision, no new revision is made and the current one is
  // reported.
  if (item.contents[item.entry.identity] == **bytes) return cfapi::UploadOutcome::already_current(item.entry.identity);
  std::string revision = next_revision();
  item.entry.identity = revision;
  item.entry.size = (*bytes)->size();
  item.contents[revision] = std::move(**bytes);
  return cfapi::UploadOutcome::uploaded(std::move(revision));
}

base::Result<std::optional<std::string>> ScriptedBackend::create_item(std::string_view path,
                                                                      std::optional<std::string_view> local_path,
                                                                      bool is_folder) {
  rt::UniqueLock lock(mutex_);
  Call call = call_of("create_item", std::string(path), std::nullopt, local_path ? std::string(*local_path) : std::string());
  call.is_folder = is_folder;
  record(std::move(call));
  // The per-path hold comes before the failure check. The global creation hold comes only after
  // the local file was read, so a creation held by hold_creations() has already fixed its content.
  changed_.wait_for(lock, kHoldBound,
                    [&]() REQUIRES(mutex_) { return !creations_held_at_.contains(normalized(path)); });
  if (auto failure = take_failure("create_item")) return std::unexpected(std::move(*failure));
  if (std::exchange(create_nothing_, false)) return std::optional<std::string>();
  std::string content;
  if (!is_folder) {
    if (!read_local_ || !local_path) return base::fail("this backend cannot read local files");
    // mutex_ is released around read_local_, so other backend calls and test methods are not
    // blocked while the file is read.
    lock.unlock();
    auto bytes = read_local_(*local_path);
    lock.lock();
    if (!bytes) return base::fail(fmt::format("reading {} failed", *local_path), std::move(bytes).error());
    content = std::move(*bytes);
  }
  changed_.wait_for(lock, kHoldBound, [&]() REQUIRES(mutex_) { return !creations_held_; });
  const std::string key = normalized(path);
  // Overwrites any item at this path, with an id always built from the path.
  Item& item = items_[key];
  std::string revision = next_revision();
  item.entry.item_id = "id:" + key;
  item.entry.name = name_of(key);
  item.entry.remote_path = key;
  item.entry.identity = revision;
  item.entry.size = content.size();
  item.entry.is_dir = is_folder;
  item.contents[revision] = std::move(content);
  return std::optional<std::string>(std::move(revision));
}

// These notifications only record a Call; the store is unchanged.
void ScriptedBackend::item_left(std::string_view path) {
  rt::MutexLock lock(mutex_);
  record(call_of("item_left", std::string(path), std::nullopt, std::string()));
}

void ScriptedBackend::content_freed(std::string_view item_id) {
  rt::MutexLock lock(mutex_);
  record(call_of("content_freed", std::string(item_id), std::nullopt, std::string()));
}

void ScriptedBackend::content_local(std::string_view path, const cfapi::ReadSession& session) {
  rt::MutexLock lock(mutex_);
  // content_local keeps the session's content hash in `other`.
  record(call_of("content_local", std::string(path), session.revision_id, session.content_hash));
}

}  // namespace quenzil::testkit
