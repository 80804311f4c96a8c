#include "app/src/watcher/inotify_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "app/src/watcher/local_names.h"
#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Room for many events per read; inotify never splits one.
constexpr size_t kReadBufferBytes = 64 * 1024;

base::Error os_error(std::string what, int err) { return base::Error(std::move(what), base::Error(std::strerror(err))); }

base::Result<base::UniqueFd> new_instance() {
  base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.ok()) return std::unexpected(os_error("failed to start the file watcher", errno));
  return fd;
}

bool is_ignored_folder_name(std::string_view name) { return is_ignored_name_text(base::utf8::lossy(name)); }

}  // namespace

base::Result<std::unique_ptr<InotifyReader>> InotifyReader::open(std::shared_ptr<base::FileSystem> files,
                                                                 fs::path root, rt::Sender<WatchItem> events,
                                                                 InotifyTree::AddWatch add_watch) {
  QZ_TRY(base::UniqueFd inotify, new_instance());
  base::UniqueFd stop_event(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_event.ok()) return std::unexpected(os_error("failed to start the file watcher", errno));
  InotifyTree tree(*files, std::move(root), add_watch);
  std::vector<base::Error> problems;
  QZ_TRY_VOID(tree.watch_all(inotify.get(), {}, problems));
  std::unique_ptr<InotifyReader> reader(
      new InotifyReader(std::move(files), std::move(inotify), std::move(stop_event), std::move(tree), std::move(events)));
  reader->emit_problems(problems);
  return reader;
}

void InotifyReader::count_in(std::shared_ptr<WatchBacklog> backlog) {
  backlog_ = std::move(backlog);
  if (backlog_) backlog_->set_kernel_queue(inotify_.get());
}

InotifyReader::~InotifyReader() {
  if (backlog_) backlog_->set_kernel_queue(-1);
}

void InotifyReader::run(const rt::CancelToken& stop) {
  // The stop wakes the poll below through the event descriptor.
  const int stop_fd = stop_event_.get();
  const rt::CancelRegistration wake(stop, [stop_fd] {
    const uint64_t one = 1;
    (void)!::write(stop_fd, &one, sizeof one);
  });
  alignas(struct inotify_event) char buffer[kReadBufferBytes];
  while (!queue_closed_) {
    // An old name at the end of the last read waits briefly for its new
    // name; a file changed without a close waits for its quiet time.
    const int until_quiet = report_quiet_files();
    int timeout = pending_ ? kRenamePartnerWaitMs : -1;
    if (until_quiet >= 0 && (timeout < 0 || until_quiet < timeout)) timeout = until_quiet;
    // An old name waiting for its partner is an event still being read.
    if (backlog_) backlog_->set_reading(pending_.has_value());
    const Ready ready = wait(timeout);
    if (ready == Ready::kStop) break;
    if (ready == Ready::kQuiet) {
      if (pending_ && timeout == kRenamePartnerWaitMs) flush_pending();
      continue;
    }
    if (backlog_) backlog_->set_reading(true);
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      emit_error(os_error("reading file events failed; the watcher stops", errno));
      break;
    }
    if (!handle_buffer(buffer, static_cast<size_t>(n))) break;
  }
  // Nobody reads what comes from here on.
  if (backlog_) backlog_->set_kernel_queue(-1);
  if (backlog_) backlog_->set_reading(false);
}

InotifyReader::Ready InotifyReader::wait(int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{stop_event_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) return Ready::kStop;
    if (n == 0) return Ready::kQuiet;
    return Ready::kEvents;
  }
}

bool InotifyReader::handle_buffer(const char* data, size_t size) {
  size_t at = 0;
  while (at + sizeof(struct inotify_event) <= size && !queue_closed_) {
    const auto* event = reinterpret_cast<const struct inotify_event*>(data + at);
    at += sizeof(struct inotify_event) + event->len;
    handle(*event);
    // The rest of this read, if any, names watches of the instance replaced.
    if ((event->mask & IN_Q_OVERFLOW) != 0) break;
  }
  return !queue_closed_;
}

void InotifyReader::handle(const struct inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    flush_pending();
    emit_error(base::Error("the kernel's event queue overflowed; every file is reported again"));
    rescan();
    return;
  }
  const std::string* folder = tree_.rel_of(event.wd);
  if (folder == nullptr) return;  // queued before its watch went
  const std::string rel = *folder;
  const bool is_dir = (event.mask & IN_ISDIR) != 0;
  const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();

  if ((event.mask & IN_MOVED_TO) != 0 && !name.empty()) {
    handle_moved_to(rel, name, event.cookie, is_dir);
    return;
  }
  // Anything but its partner ends the wait of an old name.
  flush_pending();
  if ((event.mask & IN_IGNORED) != 0) {
    tree_.forget(event.wd);
    return;
  }
  if (name.empty()) {
    handle_self(event);
    return;
  }
  const fs::path path = tree_.absolute(rel, name);
  if ((event.mask & IN_MOVED_FROM) != 0) {
    // A folder the walk of a new folder found moved there already: the
    // kernel has no new name to pair with this one, as that folder was not
    // watched yet when the move came.
    if (const std::optional<std::string> to = is_dir ? tree_.take_moved_unseen(join_rel(rel, name)) : std::nullopt) {
      emit(WatchEvent::renamed_from(path));
      emit(WatchEvent::renamed_to(tree_.absolute(*to)));
      return;
    }
    pending_ = PendingFrom{event.cookie, path, join_rel(rel, name), is_dir};
  } else if ((event.mask & IN_CREATE) != 0) {
    handle_created(rel, name, is_dir);
  } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
    modified_.erase(join_rel(rel, name));
    emit(WatchEvent::data_changed(path));
  } else if ((event.mask & IN_MODIFY) != 0) {
    // Every write: the file is reported when its writer closes it, or once
    // it has been quiet (a descriptor held open, a truncate by path).
    if (!is_dir) {
      modified_[join_rel(rel, name)] = {path, std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(kModifiedQuietMs)};
    }
  } else if ((event.mask & IN_ATTRIB) != 0) {
    if (!is_dir) emit(WatchEvent::metadata_changed(path));
  } else if ((event.mask & IN_DELETE) != 0) {
    modified_.erase(join_rel(rel, name));
    if (is_dir) tree_.unwatch_subtree(inotify_.get(), join_rel(rel, name));
    emit(WatchEvent::removed(path));
  }
}

void InotifyReader::handle_moved_to(const std::string& rel, std::string_view name, uint32_t cookie, bool is_dir) {
  const std::string to_rel = join_rel(rel, name);
  const fs::path to = tree_.absolute(rel, name);
  std::optional<PendingFrom> from;
  if (pending_ && pending_->cookie == cookie) {
    from = std::exchange(pending_, std::nullopt);
  } else {
    flush_pending();
  }
  if (from) {
    emit(WatchEvent::renamed_from(from->path));
    emit(WatchEvent::renamed_to(to));
  } else {
    emit(WatchEvent::renamed_to(to));
  }
  if (!is_dir) return;
  if (from && tree_.is_watched(from->rel)) {
    tree_.moved(from->rel, to_rel);
    // Hidden by its new name: no longer watched, as the scan would not enter it.
    if (is_ignored_folder_name(name)) {
      tree_.unwatch_subtree(inotify_.get(), to_rel);
    } else {
      watch_folders_made_before_rename(to_rel);
    }
  } else {
    // Moved in from outside (or from an unwatched name): watch it and
    // report what it holds.
    watch_new_folder(to_rel);
  }
}

void InotifyReader::handle_created(const std::string& rel, std::string_view name, bool is_dir) {
  if (is_dir) {
    // The folder itself first (it may stay empty), then what it holds.
    emit(WatchEvent::created(tree_.absolute(rel, name)));
    watch_new_folder(join_rel(rel, name));
    return;
  }
  // A new file with one link is still being written: its writer's close
  // reports it, so the daemon never reads it half written. A new link to
  // existing content, a symbolic link or a special file is reported now
  // (the classification passes over what holds no content).
  const fs::path path = tree_.absolute(rel, name);
  // One gone already was renamed or removed meanwhile: those events report it.
  const base::Result<std::optional<base::FileInfo>> info = files_->link_info(path);
  if (info && !*info) return;
  if (info && (*info)->type == base::FileType::kRegular && (*info)->links == 1) return;
  emit(WatchEvent::created(path));
}

void InotifyReader::handle_self(const struct inotify_event& event) {
  if (!tree_.is_root(event.wd)) return;  // a folder's own deletion or move shows in its parent
  const bool deleted = (event.mask & IN_DELETE_SELF) != 0;
  if (!deleted && (event.mask & IN_MOVE_SELF) == 0) return;
  // Whatever happens below it now happens elsewhere, under other names.
  tree_.unwatch_subtree(inotify_.get(), "");
  emit_error(base::Error(fmt::format("the sync folder {} was {}; it is no longer watched", tree_.root().string(),
                                     deleted ? "deleted" : "moved")));
}

int InotifyReader::report_quiet_files() {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  for (auto it = modified_.begin(); it != modified_.end();) {
    if (it->second.quiet_at <= now) {
      emit(WatchEvent::data_changed(std::move(it->second.path)));
      it = modified_.erase(it);
      continue;
    }
    if (!next || it->second.quiet_at < *next) next = it->second.quiet_at;
    ++it;
  }
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::max<int64_t>(wait, 1));
}

void InotifyReader::flush_pending() {
  if (!pending_) return;
  PendingFrom from = std::move(*pending_);
  pending_.reset();
  if (from.is_dir) tree_.unwatch_subtree(inotify_.get(), from.rel);
  emit(WatchEvent::removed(std::move(from.path)));
}

void InotifyReader::watch_new_folder(const std::string& rel) {
  if (is_ignored_folder_name(fs::path(rel).filename().native())) return;
  std::vector<base::Error> problems;
  // Watched before it is listed, so a file made meanwhile is seen by one or
  // both; the daemon takes a second report of a file as a no-op.
  tree_.watch_subtree(
      inotify_.get(), rel, [this](const fs::path& file) { emit(WatchEvent::data_changed(file)); }, problems,
      [this](const fs::path& folder) { emit(WatchEvent::created(folder)); });
  emit_problems(problems);
}

void InotifyReader::watch_folders_made_before_rename(const std::string& rel) {
  // A folder made there before the rename, whose creation is read after
  // it, was looked for under the old name and not found: unwatched, no
  // change in it would ever be seen.
  for (const std::string& folder : tree_.unwatched_below(inotify_.get(), rel)) {
    std::vector<WatchEvent> inside;
    std::vector<base::Error> problems;
    const bool made = tree_.watch_subtree(
        inotify_.get(), folder, [&](const fs::path& file) { inside.push_back(WatchEvent::data_changed(file)); },
        problems, [&](const fs::path& below) { inside.push_back(WatchEvent::created(below)); });
    // The folder first, then what it holds.
    if (made) emit(WatchEvent::created(tree_.absolute(folder)));
    for (WatchEvent& event : inside) emit(std::move(event));
    emit_problems(problems);
  }
}

void InotifyReader::rescan() {
  auto fresh = new_instance();
  if (!fresh) {
    emit_error(std::move(fresh).error());
    return;
  }
  // The old descriptor closes below; the backlog asks the new one first.
  if (backlog_) backlog_->set_kernel_queue(fresh->get());
  inotify_ = std::move(*fresh);
  tree_.clear();
  modified_.clear();  // every file is reported again below
  std::vector<base::Error> problems;
  const base::Status watched =
      tree_.watch_all(inotify_.get(), [this](const fs::path& file) { emit(WatchEvent::data_changed(file)); }, problems);
  if (!watched) problems.push_back(watched.error());
  emit_problems(problems);
}

void InotifyReader::emit(WatchEvent event) { queue(WatchItem(std::move(event))); }

void InotifyReader::queue(WatchItem item) {
  if (queue_closed_) return;
  // Counted before the classifier can take it, so that the count never
  // drops below what is queued.
  if (backlog_) backlog_->event_queued();
  const rt::SendResult sent = events_.try_send(std::move(item));
  if (sent == rt::SendResult::kSent) return;
  if (backlog_) backlog_->event_done();
  if (sent == rt::SendResult::kClosed) queue_closed_ = true;
}

void InotifyReader::emit_problems(std::vector<base::Error>& problems) {
  for (base::Error& problem : problems) emit_error(std::move(problem));
  problems.clear();
}

void InotifyReader::emit_error(base::Error error) {
  queue(WatchItem(std::unexpected(std::move(error))));
}

}  // namespace quenzil::app
