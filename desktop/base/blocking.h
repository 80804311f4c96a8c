// Runs blocking work (SQLite, files) on the calling worker thread and turns
// an exception that escapes it into the worker-failure error, so a throwing
// library never crosses a module boundary.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace quenzil::base {

// `fn` returns a Result<T>; the result is passed on unchanged, and an
// exception becomes worker_failure(<what it said>).
template <typename Fn>
auto run_blocking(Fn&& fn) -> std::invoke_result_t<Fn> {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    return std::unexpected(worker_failure(Error(e.what())));
  } catch (...) {
    return std::unexpected(worker_failure(Error("unknown exception")));
  }
}

}  // namespace quenzil::base
