#include "base/error.h"

namespace quenzil::base {

std::string format_error_chain(const Error& error) {
  std::string text = error.message();
  for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

Error worker_failure(Error cause) {
  return Error("blocking worker failed", std::move(cause));
}

}  // namespace quenzil::base
