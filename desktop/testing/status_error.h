// Errors of the test server's drive model that carry the gRPC status the
// server answers with, and the conversion of such an error into that status.
#pragma once

#include <grpcpp/support/status.h>

#include <string>
#include <utility>

#include "base/error.h"

namespace quenzil::testkit {

inline base::Error status_error(grpc::StatusCode code, std::string message) {
  base::GrpcStatus status;
  status.code = static_cast<int>(code);
  status.message = message;
  return base::Error::from_grpc_status(std::move(message), std::move(status));
}

inline std::unexpected<base::Error> fail_status(grpc::StatusCode code, std::string message) {
  return std::unexpected(status_error(code, std::move(message)));
}

// An error without a status (none of the model's own) becomes Internal.
inline grpc::Status to_grpc_status(const base::Error& error) {
  if (const auto& status = error.grpc_status()) {
    return grpc::Status(static_cast<grpc::StatusCode>(status->code), status->message);
  }
  return grpc::Status(grpc::StatusCode::INTERNAL, base::format_error_chain(error));
}

}  // namespace quenzil::testkit
