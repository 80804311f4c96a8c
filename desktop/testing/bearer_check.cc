/*
 * Checks a call's metadata for exactly one "authorization" entry in the form "Bearer <token>". The
 * server's token is compared under the mutex, so `set_token` can change it between calls.
 */
#include "testing/bearer_check.h"

#include <string_view>

namespace quenzil::testkit {
namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

}  // namespace

void BearerCheck::set_token(std::optional<std::string> token) {
  rt::MutexLock lock(mutex_);
  token_ = std::move(token);
}

std::optional<std::string> BearerCheck::token() const {
  rt::MutexLock lock(mutex_);
  return token_;
}

grpc::Status BearerCheck::check(
    const std::vector<std::pair<std::string, std::string>>& metadata) const {
  const std::string* value = nullptr;
  // Every entry is scanned, so a second "authorization" entry is refused rather than one of the
  // two being picked.
  for (const auto& [key, text] : metadata) {
    if (key == "authorization") {
      if (value != nullptr) {
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "more than one authorization header");
      }
      value = &text;
    }
  }
  if (value == nullptr) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing bearer token");
  }
  // The prefix match is case-sensitive and needs exactly one space after "Bearer".
  if (!std::string_view(*value).starts_with(kBearerPrefix)) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "authorization is not a bearer token");
  }
  const std::string_view sent = std::string_view(*value).substr(kBearerPrefix.size());
  rt::MutexLock lock(mutex_);
  // With a token set, only an exact match passes; with none, any non-empty token does, so "Bearer
  // " alone fails.
  if (token_ ? sent != *token_ : sent.empty()) {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid token");
  }
  return grpc::Status::OK;
}

}  // namespace quenzil::testkit
