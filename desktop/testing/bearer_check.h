// The test server's token check: a call must carry the metadata
// "authorization: Bearer <token>" with the server's token, or (when the
// server has no token set) any non-empty bearer token. The server's token can change
// while it runs, so tests can expire a client's token.
#pragma once

#include <grpcpp/support/status.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rt/mutex.h"

namespace quenzil::testkit {

class BearerCheck {
 public:
  explicit BearerCheck(std::optional<std::string> token) : token_(std::move(token)) {}

  void set_token(std::optional<std::string> token);
  std::optional<std::string> token() const;

  // OK, or Unauthenticated with a message that never repeats the token sent.
  grpc::Status check(const std::vector<std::pair<std::string, std::string>>& metadata) const;

 private:
  mutable rt::Mutex mutex_;
  std::optional<std::string> token_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
