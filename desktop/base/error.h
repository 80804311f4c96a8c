// Errors as values: a message, an optional chain of causes and, for failed
// server calls, the gRPC status. Every module returns these instead of
// throwing; `Result<T>` is the value-or-error of every fallible operation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenzil::base {

// The status of a failed gRPC call, as the server (or the channel) gave it.
struct GrpcStatus {
  int code = 0;  // 0..16, grpc::StatusCode numbering
  std::string message;
  std::string details;  // raw bytes of the binary details, may be empty
  std::vector<std::pair<std::string, std::string>> metadata;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // An error that stands for a failed gRPC call; `message` is its display text.
  static Error from_grpc_status(std::string message, GrpcStatus status) {
    Error e(std::move(message));
    e.grpc_status_ = std::move(status);
    return e;
  }

  // An error that stands for a failed system call: the operating system's
  // text for `code` (an errno value), which system_code() gives back.
  static Error from_system(int code);

  // Wraps this error as the cause of a new one: "context: <this>".
  Error wrap(std::string context) const& { return Error(std::move(context), *this); }
  Error wrap(std::string context) && { return Error(std::move(context), std::move(*this)); }

  // The error's own text, without its causes.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The gRPC status of this error itself (not of its causes), if any.
  const std::optional<GrpcStatus>& grpc_status() const { return grpc_status_; }
  // The errno of this error or of the nearest of its causes that stands for
  // a failed system call; none when no error in the chain does.
  std::optional<int> system_code() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::optional<GrpcStatus> grpc_status_;
  int system_code_ = 0;  // 0: not a system call's failure
};

// The message and each cause in turn, joined by ": ".
std::string format_error_chain(const Error& error);

// The last error of the chain: for a FileSystem error, the operating
// system's own words without the step that failed.
const Error& root_cause(const Error& error);

// `what`, caused by the root cause of `error` alone: "<what>: <the operating
// system's words>" for a FileSystem error, without the step that failed.
Error with_root_cause(std::string what, const Error& error);

// A value or the error that stopped it. A class of its own rather than a
// name for std::expected so that the compiler refuses a result left unread:
// a caller handles it, or says why dropping it is right with ignore_result().
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> value) : std::expected<T, Error>(std::move(value)) {}
};
using Status = Result<void>;

// Drops a result on purpose; the call site says why in a comment beside it.
template <typename T>
void ignore_result(const Result<T>&) {}

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// The error a caller reports when the blocking worker that ran store or file
// work failed itself (an exception escaped it).
Error worker_failure(Error cause);

}  // namespace quenzil::base

#define QZ_CONCAT_INNER(a, b) a##b
#define QZ_CONCAT(a, b) QZ_CONCAT_INNER(a, b)

// QZ_TRY(auto x, expr): evaluates a Result; on error returns it from the
// enclosing function, otherwise binds the value.
#define QZ_TRY(decl, expr) QZ_TRY_IMPL(QZ_CONCAT(qz_try_, __LINE__), decl, expr)
#define QZ_TRY_IMPL(tmp, decl, expr)                     \
  auto tmp = (expr);                                     \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)

// QZ_TRY_VOID(expr): evaluates a Status (or any Result) and returns its error.
#define QZ_TRY_VOID(expr)                                          \
  do {                                                             \
    auto qz_try_void_ = (expr);                                    \
    if (!qz_try_void_) return std::unexpected(std::move(qz_try_void_).error()); \
  } while (0)
