/*
 * Builds and reads error chains: each function follows cause() from the given error to the null
 * that ends the chain, so a lone error is its own root and its own whole text.
 */
#include "base/error.h"

#include <cstring>

namespace quenzil::base {

Error Error::from_system(int code) {
  Error e(std::strerror(code));
  e.system_code_ = code;
  return e;
}

std::optional<int> Error::system_code() const {
  // The nearest nonzero code wins, so an errno survives any number of wraps above it.
  for (const Error* at = this; at != nullptr; at = at->cause()) {
    if (at->system_code_ != 0) return at->system_code_;
  }
  return std::nullopt;
}

std::string format_error_chain(const Error& error) {
  std::string text = error.message();
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

const Error& root_cause(const Error& error) {
  const Error* at = &error;
  while (at->cause() != nullptr) at = at->cause();
  return *at;
}

Error with_root_cause(std::string what, const Error& error) { return Error(std::move(what), root_cause(error)); }

Error worker_failure(Error cause) {
  return Error("blocking worker failed", std::move(cause));
}

}  // namespace quenzil::base
