/*
 * Renders a gRPC status as one line of text and builds the errors of failed sync calls from it.
 * The code becomes its name, the message and the metadata are quoted and escaped, and the details
 * are listed byte by byte as decimal numbers. status_error attaches the status to the error so
 * that callers can read the code back.
 */
#include "sync-client/src/protocol/grpc_status_text.h"

#include <array>
#include <cstdint>
#include <fmt/format.h>

#include "base/quoted_text.h"

namespace quenzil::protocol {
namespace {

// Indexed by the numeric gRPC code, so the names must stay in the order of codes 0 to 16.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "Ok",       "Cancelled",          "Unknown",   "InvalidArgument",  "DeadlineExceeded",
    "NotFound", "AlreadyExists",      "PermissionDenied", "ResourceExhausted",
    "FailedPrecondition", "Aborted",  "OutOfRange", "Unimplemented",   "Internal",
    "Unavailable", "DataLoss",        "Unauthenticated",
};

std::string details_text(std::string_view details) {
  std::string out = "[";
  for (size_t i = 0; i < details.size(); ++i) {
    if (i > 0) out += ", ";
    // The cast to unsigned char makes bytes above 0x7F print as 128 to 255: details 08 00 FF give
    // [8, 0, 255].
    out += std::to_string(static_cast<unsigned char>(details[i]));
  }
  out += "]";
  return out;
}

std::string metadata_text(const std::vector<std::pair<std::string, std::string>>& metadata) {
  std::string out = "{";
  for (size_t i = 0; i < metadata.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::quote_escaped(metadata[i].first);
    out += ": ";
    out += base::quote_escaped(metadata[i].second);
  }
  out += "}";
  return out;
}

}  // namespace

std::string_view status_code_name(int code) {
  // The bounds check runs before indexing, so out-of-range codes, negatives included, read as
  // Unknown.
  if (code < 0 || code >= static_cast<int>(kCodeNames.size())) return "Unknown";
  return kCodeNames[static_cast<size_t>(code)];
}

std::string grpc_status_text(const base::GrpcStatus& status) {
  return fmt::format("status: {}, message: {}, details: {}, metadata: {}",
                     status_code_name(status.code), base::quote_escaped(status.message),
                     details_text(status.details), metadata_text(status.metadata));
}

base::Error status_error(base::GrpcStatus status) {
  // The text is built before the status is moved into the error.
  std::string text = grpc_status_text(status);
  return base::Error::from_grpc_status(std::move(text), std::move(status));
}

base::Error status_error(int code, std::string message) {
  base::GrpcStatus status;
  status.code = code;
  status.message = std::move(message);
  return status_error(std::move(status));
}

}  // namespace quenzil::protocol
