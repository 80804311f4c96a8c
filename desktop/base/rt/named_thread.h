// A long-lived thread with a name and a stop path: the daemon, the supervisor,
// the server-event bridge, the watcher, the notification sender. Its body
// gets a stop token that its waits observe; destroying the thread requests
// the stop and joins it, so no thread outlives its owner. An exception that
// escapes the body becomes the worker-failure error that join() gives.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/rt/cancel.h"

namespace quenzil::rt {

class NamedThread {
 public:
  using Body = std::move_only_function<base::Status(const CancelToken& stop)>;

  NamedThread() = default;
  // Starts `body` (giving a Status or nothing) on a thread named `name`.
  template <typename F>
  NamedThread(std::string name, F&& body) : NamedThread(std::move(name), to_body(std::forward<F>(body)), 0) {}
  ~NamedThread();
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  // Cancels the stop token the body was given.
  void request_stop() const { stop_.cancel(); }
  // Waits for the body to end; what it gave, or the worker-failure error
  // when an exception escaped it. A second join gives the same.
  base::Status join();

 private:
  NamedThread(std::string name, Body body, int);

  template <typename F>
  static Body to_body(F&& body) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const CancelToken&>>) {
      return [body = std::forward<F>(body)](const CancelToken& stop) mutable -> base::Status {
        body(stop);
        return {};
      };
    } else {
      return Body(std::forward<F>(body));
    }
  }

  std::string name_;
  CancelToken stop_;
  std::shared_ptr<base::Status> outcome_;  // written by the thread, read after join
  std::thread thread_;
};

}  // namespace quenzil::rt
