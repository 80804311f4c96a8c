/*
 * Checks the code name of every gRPC code and of a value past each end, the full status text with
 * escaping, the byte listing and the metadata, and that status_error keeps the status readable.
 */
#include "sync-client/src/protocol/grpc_status_text.h"

#include <gtest/gtest.h>

namespace quenzil::protocol {
namespace {

TEST(StatusCodeName, NamesEveryGrpcCode) {
  const std::string_view names[] = {
      "Ok",       "Cancelled",     "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",    "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  for (int code = 0; code <= 16; ++code) EXPECT_EQ(status_code_name(code), names[code]);
  EXPECT_EQ(status_code_name(17), "Unknown");
  EXPECT_EQ(status_code_name(-1), "Unknown");
}

TEST(GrpcStatusText, GivesCodeMessageDetailsAndMetadata) {
  base::GrpcStatus status;
  status.code = 16;
  status.message = "token expired";
  EXPECT_EQ(grpc_status_text(status),
            R"(status: Unauthenticated, message: "token expired", details: [], metadata: {})");
  // The second status tests each part: the quotes in the message get escaped, the details hold a
  // zero byte and a byte above 0x7F, and the metadata keeps its insertion order rather than being
  // sorted.
  status.code = 9;
  status.message = R"(placeholder "a.txt" is busy)";
  status.details = std::string("\x08\x00\xff", 3);
  status.metadata = {{"x-request-id", "r1"}, {"retry", "no"}};
  EXPECT_EQ(grpc_status_text(status),
            R"(status: FailedPrecondition, message: "placeholder \"a.txt\" is busy", )"
            R"(details: [8, 0, 255], metadata: {"x-request-id": "r1", "retry": "no"})");
}

TEST(StatusError, CarriesTheStatusForCallersToReadBack) {
  const base::Error error = status_error(11, "too large");
  EXPECT_EQ(error.message(), R"(status: OutOfRange, message: "too large", details: [], metadata: {})");
  // The error has no cause, so its formatted chain is just its own message.
  EXPECT_EQ(base::format_error_chain(error), error.message());
  ASSERT_TRUE(error.grpc_status());
  EXPECT_EQ(error.grpc_status()->code, 11);
  EXPECT_EQ(error.grpc_status()->message, "too large");
}

}  // namespace
}  // namespace quenzil::protocol
