/*
 * Exercises error values: how a chain is joined into text, how QZ_TRY passes an error up or binds
 * a value, how wrapping keeps a cause's gRPC status and errno, and how run_blocking turns a thrown
 * exception into a worker failure.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace quenzil::base {
namespace {

TEST(FormatErrorChain, JoinsMessageAndEveryCause) {
  EXPECT_EQ(format_error_chain(Error("alone")), "alone");
  const Error chained("failed to connect", Error("tls", Error("UnknownIssuer")));
  EXPECT_EQ(format_error_chain(chained), "failed to connect: tls: UnknownIssuer");
  EXPECT_EQ(chained.message(), "failed to connect");
  // The separator stands even before an empty cause message.
  EXPECT_EQ(format_error_chain(Error("a", Error(""))), "a: ");
}

// Fails for zero and below, so doubled(-1) ends with this error and doubled(4) goes on to 8.
Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

Result<int> doubled(int v) {
  // For doubled(-1) the error is returned here and the multiply never runs; for doubled(4) x binds
  // 4.
  QZ_TRY(const int x, parse_positive(v));
  return 2 * x;
}

TEST(QzTry, PropagatesTheErrorAndBindsTheValue) {
  EXPECT_EQ(doubled(4).value(), 8);
  const auto bad = doubled(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "not positive");
}

TEST(Error, WrapKeepsTheCauseAndItsGrpcStatus) {
  const Error status = Error::from_grpc_status("status: Unavailable", {14, "down", {}, {}});
  const Error wrapped = status.wrap("sync failed");
  ASSERT_NE(wrapped.cause(), nullptr);
  // A status belongs only to the error it was given to: the wrapper has none, and its cause keeps
  // code 14.
  EXPECT_FALSE(wrapped.grpc_status().has_value());
  ASSERT_TRUE(wrapped.cause()->grpc_status().has_value());
  EXPECT_EQ(wrapped.cause()->grpc_status()->code, 14);
}

TEST(Error, ASystemCallsFailureKeepsItsNumberThroughWrapping) {
  const Error failed("failed to open /a", Error::from_system(ENOENT));
  EXPECT_EQ(format_error_chain(failed), std::string("failed to open /a: ") + std::strerror(ENOENT));
  EXPECT_EQ(failed.system_code(), ENOENT);
  EXPECT_EQ(failed.wrap("load").system_code(), ENOENT);
  // A chain without any from_system error has no code, even when it has causes.
  EXPECT_EQ(Error("plain", Error("cause")).system_code(), std::nullopt);
  EXPECT_EQ(root_cause(failed.wrap("load")).message(), std::strerror(ENOENT));
  EXPECT_EQ(root_cause(Error("alone")).message(), "alone");
  // with_root_cause drops the "failed to open /a" and "load" steps, so only the operating system's
  // text follows the new message, and the errno travels with it.
  const Error told = with_root_cause("cannot keep a.txt", failed.wrap("load"));
  EXPECT_EQ(format_error_chain(told), std::string("cannot keep a.txt: ") + std::strerror(ENOENT));
  EXPECT_EQ(told.system_code(), ENOENT);
}

}  // namespace
}  // namespace quenzil::base

#include "base/blocking.h"

namespace quenzil::base {
namespace {

TEST(RunBlocking, TurnsAnEscapingExceptionIntoTheWorkerFailure) {
  const Result<int> ok = run_blocking([]() -> Result<int> { return 7; });
  EXPECT_EQ(ok.value(), 7);
  const Result<int> thrown = run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(format_error_chain(thrown.error()), "blocking worker failed: boom");
}

}  // namespace
}  // namespace quenzil::base
