// At most one client per user runs: the first process listens on
// 127.0.0.1:47833 and shows its main window for each connection; a later
// process finds the port taken, sends "focus\n" and ends with exit code 0.
// The port is shared by every user of the machine, so a process gives way
// only to a listener of its own user (read from the kernel's socket
// tables); anything else holding the port leaves it running unguarded, with
// a warning. setup_app runs acquire_single_instance first, on the main
// thread (it blocks only for a local connect and write), and keeps the
// returned guard for the life of the process.
//
// A process started on a data folder of its own (--data-dir) is guarded by
// that folder instead: an abstract Unix socket named after the folder
// (single_instance_name_for), so that it runs beside the client of the
// user's own data folder and a second start on the same folder hands over
// to the first.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rt/named_thread.h"
#include "base/unique_fd.h"

namespace quenzil::app {

inline constexpr uint16_t kSingleInstancePort = 47833;

struct SingleInstanceOptions {
  uint16_t port = kSingleInstancePort;
  // Not empty: the guard is the abstract Unix socket of this name, not the
  // port (the socket tables are then not read: the holder's user comes
  // with the connection).
  std::string local_name;
  // How long the listener waits for a connection's first bytes; a peer that
  // stays silent longer is closed without a focus request, so it cannot
  // hold back the ones behind it.
  uint64_t read_timeout_ms = 2000;
  // The socket tables naming who listens on the port.
  std::vector<std::filesystem::path> socket_tables = {"/proc/net/tcp", "/proc/net/tcp6"};
  uid_t uid = getuid();
};

struct SingleInstanceGuard;
SingleInstanceGuard acquire_single_instance(std::function<void()> on_focus_request,
                                            const SingleInstanceOptions& options);

// The first process's listener: a thread named "single-instance" that
// accepts one connection at a time, reads once (at most 64 bytes, not
// looked at) and then calls `on_focus_request` on that thread (the shell
// posts show_main_window to its main thread from there). A connection that
// sends nothing within the read time-out is closed without a call. An
// accept error other than a transient one logs WARN "single-instance
// listener error: {}" and ends the thread, which closes the port. Dropping
// the listener stops and joins the thread and closes the port.
class SingleInstanceListener {
 public:
  SingleInstanceListener(SingleInstanceListener&&) noexcept = default;
  SingleInstanceListener& operator=(SingleInstanceListener&&) noexcept = default;
  ~SingleInstanceListener();

  const std::string& address() const { return address_; }

 private:
  friend SingleInstanceGuard acquire_single_instance(std::function<void()> on_focus_request,
                                                     const SingleInstanceOptions& options);
  SingleInstanceListener(std::string address, base::UniqueFd wake, rt::NamedThread thread)
      : address_(std::move(address)), wake_(std::move(wake)), thread_(std::move(thread)) {}

  std::string address_;
  base::UniqueFd wake_;  // written to stop the thread's wait
  rt::NamedThread thread_;
};

enum class SingleInstanceOutcome : uint8_t {
  // This process holds the port; `listener` runs.
  kAcquired,
  // A running instance of this user was sent "focus\n": the caller ends the
  // process now with exit_as_second_instance().
  kHandedOver,
  // The port is held by something this process does not give way to, or
  // cannot be used: it runs without a guard (a warning was logged).
  kUnguarded,
};

struct SingleInstanceGuard {
  SingleInstanceOutcome outcome;
  std::optional<SingleInstanceListener> listener;
};

// Binds 127.0.0.1:`port` (INFO "acquired single-instance lock on
// 127.0.0.1:47833"); when that fails, checks who listens there:
// - a listener of this user: INFO "Quenzil already running, signaling
//   existing instance to focus", writes "focus\n" (a write error is
//   ignored) and answers kHandedOver;
// - a listener of another user: WARN "single-instance port {port} is held
//   by a process of another user (uid {uid}); continuing without the
//   single-instance guard";
// - no listener, or one that refuses the connection: WARN "single-instance
//   port {port} unavailable ({bind error}) and no instance answers on it;
//   continuing without the single-instance guard";
// - socket tables unreadable: WARN "single-instance port {port} unavailable
//   ({bind error}) and its holder cannot be checked ({error}); continuing
//   without the single-instance guard".
// With a `local_name`, the abstract Unix socket of that name instead
// ("acquired single-instance lock on @NAME"); when it is taken, the
// holder's user comes from the connection: this user's is handed over to
// as above; another user's gives WARN "single-instance name {name} is held
// by a process of another user (uid {uid}); continuing without the
// single-instance guard", and a holder that does not answer WARN
// "single-instance name {name} unavailable ({bind error}) and no instance
// answers on it; continuing without the single-instance guard".
// Log target: quenzil_tauri_lib::single_instance.
SingleInstanceGuard acquire_single_instance(std::function<void()> on_focus_request,
                                            const SingleInstanceOptions& options = {});

// The guard's name for a process on the data folder `data_dir` (absolute):
// "quenzil-instance-" and the first 32 hex digits of the SHA-256 of the
// path's text.
std::string single_instance_name_for(const std::filesystem::path& data_dir);

// Flushes the log and ends the process at once with exit code 0, running no
// destructors and no exit handlers: what a second instance does after
// handing over, before it has made anything of its own.
[[noreturn]] void exit_as_second_instance();

}  // namespace quenzil::app
