#include "sync-client-windows-cfapi/platform/fuse/fuse_mount.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/log/log.h"

extern char** environ;

namespace quenzil::cfapi::platform {

namespace {

// libfuse's own messages go to the log instead of standard error.
void log_from_libfuse(enum fuse_log_level level, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string_view line = text;
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (level <= FUSE_LOG_ERR) {
    QZ_LOG_WARN(kFuseLogTarget, "libfuse: {}", line);
  } else {
    QZ_LOG_DEBUG(kFuseLogTarget, "libfuse: {}", line);
  }
}

// The arguments of every session: our name in the mount table, and the
// kernel checking permissions from the attributes the service reports.
struct SessionArguments {
  char program[8] = "quenzil";
  char option_flag[3] = "-o";
  char options[96] = "fsname=quenzil,subtype=quenzil,default_permissions";
  char* argv[4] = {program, option_flag, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
};

// "\040" and the other octal escapes of the mount table, undone.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits(field.substr(i + 1, 3));
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// One line of the mount table: a mount at some folder.
struct MountEntry {
  std::string device;  // "major:minor"
  std::string type;
  std::string source;
};

// The mounts of this service at `folder`, the topmost last; one a crashed
// run left counts too.
std::vector<MountEntry> our_mounts_at(const std::filesystem::path& folder) {
  std::ifstream table("/proc/self/mountinfo");
  std::vector<MountEntry> out;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, root, point;
    MountEntry entry;
    fields >> id >> parent >> entry.device >> root >> point;
    std::string field;
    while (fields >> field && field != "-") {
    }
    fields >> entry.type >> entry.source;
    if (unescape_mount_field(point) != folder.string()) continue;
    if (entry.type == std::string("fuse.") + kFuseMountName ||
        (entry.type.starts_with("fuse") && entry.source == kFuseMountName)) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// The kernel starts every FUSE mount with 128 KiB of read-ahead, whatever
// the session asks for (its maximum only lowers that), so a program
// reading a large file waits for a round trip per 128 KiB. The mount's
// own device setting takes it to the 1 MiB requests the session takes.
// Only root may change it: elsewhere reads stay at 128 KiB a request.
void raise_read_ahead(const std::filesystem::path& folder, unsigned kib) {
  const std::vector<MountEntry> mounts = our_mounts_at(folder);
  if (mounts.empty()) return;
  const std::string setting = fmt::format("/sys/class/bdi/{}/read_ahead_kb", mounts.back().device);
  const base::UniqueFd fd(::open(setting.c_str(), O_WRONLY | O_CLOEXEC));
  const std::string value = std::to_string(kib);
  if (!fd.ok() || ::write(fd.get(), value.data(), value.size()) != static_cast<ssize_t>(value.size())) {
    QZ_LOG_DEBUG(kFuseLogTarget, "read-ahead of the mount at {} stays as it is ({}: {})", folder.string(), setting,
                 std::strerror(errno));
  }
}

}  // namespace

int mounts_of_ours_at(const std::filesystem::path& folder) {
  return static_cast<int>(our_mounts_at(folder).size());
}

namespace {

// Runs a program and waits for it; its exit status, or the errno of a
// start that failed.
base::Status run_program(std::vector<std::string> argv_text) {
  std::vector<char*> argv;
  for (std::string& word : argv_text) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (const int error = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    return base::fail(fmt::format("cannot run {}: {}", argv_text[0], std::strerror(error)));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return base::fail(fmt::format("waiting for {}: {}", argv_text[0], std::strerror(errno)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::fail(fmt::format("{} failed (status {})", argv_text[0], status));
  }
  return {};
}

base::Status detach(const std::filesystem::path& folder) {
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), MNT_DETACH) != 0) {
      return base::fail(fmt::format("cannot detach the mount at {}: {}", folder.string(), std::strerror(errno)));
    }
    return {};
  }
  return run_program({"fusermount3", "-u", "-z", "-q", "--", folder.string()});
}

}  // namespace

FuseMount::FuseMount(fuse_session* session, std::filesystem::path folder, base::UniqueFd wake)
    : session_(session), folder_(std::move(folder)), wake_(std::move(wake)) {}

base::Result<std::unique_ptr<FuseMount>> FuseMount::mount(const std::filesystem::path& folder,
                                                         const fuse_lowlevel_ops& operations, void* userdata,
                                                         std::size_t threads) {
  fuse_set_log_func(&log_from_libfuse);
  SessionArguments arguments;
  fuse_session* session = fuse_session_new(&arguments.args, &operations, sizeof operations, userdata);
  fuse_opt_free_args(&arguments.args);
  if (session == nullptr) return base::fail("could not make a FUSE session");
  if (fuse_session_mount(session, folder.c_str()) != 0) {
    fuse_session_destroy(session);
    return base::fail(fmt::format("could not mount a FUSE file system at {} (is /dev/fuse there and usable?)",
                                  folder.string()));
  }
  // The threads wait in epoll: a blocking read could not be woken for the
  // stop. The descriptor must not reach a child process, or the mount would outlive
  // a crash of this one and hang its readers.
  const int fd = fuse_session_fd(session);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.ok()) {
    const int error = errno;
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return base::fail(fmt::format("eventfd: {}", std::strerror(error)));
  }
  raise_read_ahead(folder, kFuseRequestBytes / 1024);
  std::unique_ptr<FuseMount> mounted(new FuseMount(session, folder, std::move(wake)));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    mounted->threads_.emplace_back(fmt::format("qz-fuse-{}", i),
                                   [raw = mounted.get()](const rt::CancelToken&) { raw->serve(); });
  }
  return mounted;
}

void FuseMount::serve() {
  // Each thread waits on an epoll set of its own where the device is
  // exclusive: a request wakes one waiting thread, not all of them (with
  // poll every thread would wake for every request, and all but one would
  // go back to sleep with nothing to do: a reading program would pay for
  // those switches on every read). The stop's eventfd wakes them all.
  const int fd = fuse_session_fd(session_);
  const base::UniqueFd waits(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event device{};
  device.events = EPOLLIN | EPOLLEXCLUSIVE;
  device.data.fd = fd;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = wake_.get();
  if (!waits.ok() || ::epoll_ctl(waits.get(), EPOLL_CTL_ADD, fd, &device) != 0 ||
      ::epoll_ctl(waits.get(), EPOLL_CTL_ADD, wake_.get(), &wake) != 0) {
    QZ_LOG_WARN(kFuseLogTarget, "a thread of the mount at {} cannot wait for requests: {}", folder_.string(),
                std::strerror(errno));
    return;
  }
  fuse_buf buffer{};
  for (;;) {
    epoll_event ready[2];
    const int count = ::epoll_wait(waits.get(), ready, 2, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (std::any_of(ready, ready + count, [&](const epoll_event& event) { return event.data.fd == wake_.get(); })) {
      break;
    }
    const int received = fuse_session_receive_buf(session_, &buffer);
    if (received == -EINTR || received == -EAGAIN) continue;
    // 0 or -ENODEV: the file system was unmounted.
    if (received <= 0) break;
    fuse_session_process_buf(session_, &buffer);
  }
  std::free(buffer.mem);
}

void FuseMount::stop() {
  if (stopped_) return;
  stopped_ = true;
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  for (rt::NamedThread& thread : threads_) base::ignore_result(thread.join());
  threads_.clear();
  fuse_session_unmount(session_);
}

FuseMount::~FuseMount() {
  stop();
  fuse_session_destroy(session_);
}

base::Result<int> detach_stale_mounts(const std::filesystem::path& folder) {
  int detached = 0;
  // Mounts stack: a run that crashed again and again leaves one each time.
  while (mounts_of_ours_at(folder) > 0) {
    if (detached >= 64) return base::fail(fmt::format("mounts at {} keep coming back", folder.string()));
    QZ_TRY_VOID(detach(folder));
    ++detached;
  }
  if (detached > 0) QZ_LOG_INFO(kFuseLogTarget, "detached {} stale mount(s) at {}", detached, folder.string());
  return detached;
}

base::Result<bool> detach_dead_mount(const std::filesystem::path& folder) {
  // statfs always goes to the process serving the mount: stat of the
  // folder may be answered from the attributes the kernel keeps, for a
  // while after that process died.
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) == 0 || errno != ENOTCONN) return false;
  QZ_TRY(const int detached, detach_stale_mounts(folder));
  return detached > 0;
}

base::Status check_fuse_available(const std::filesystem::path& scratch) {
  {
    const base::UniqueFd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!device.ok()) return base::fail(fmt::format("/dev/fuse cannot be opened: {}", std::strerror(errno)));
  }
  const std::filesystem::path folder = scratch / fmt::format("fuse-check-{}", ::getpid());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail(fmt::format("cannot make {}: {}", folder.string(), ec.message()));
  fuse_lowlevel_ops none{};
  fuse_set_log_func(&log_from_libfuse);
  SessionArguments arguments;
  fuse_session* session = fuse_session_new(&arguments.args, &none, sizeof none, nullptr);
  fuse_opt_free_args(&arguments.args);
  base::Status out;
  if (session == nullptr) {
    out = base::fail("could not make a FUSE session");
  } else {
    if (fuse_session_mount(session, folder.c_str()) != 0) {
      out = base::fail("mounting a FUSE file system is not permitted here");
    } else {
      fuse_session_unmount(session);
    }
    fuse_session_destroy(session);
  }
  std::filesystem::remove(folder, ec);
  return out;
}

}  // namespace quenzil::cfapi::platform
