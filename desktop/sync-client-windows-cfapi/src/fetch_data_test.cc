#include "sync-client-windows-cfapi/src/fetch_data.h"

#include <pthread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/log/log_capture.h"
#include "base/rt/mutex.h"
#include "base/sha256.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/running_provider_fixture.h"
#include "testing/test_wait.h"

namespace quenzil::cfapi {
namespace {

using platform::CfCallbackType;
using platform::CfOperationType;
using platform::SimLogEntry;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

struct Piece {
  int64_t offset;
  int64_t length;
  platform::NtStatus status;
  bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* out) {
  *out << "{" << p.offset << "+" << p.length << " status " << std::hex << p.status << "}";
}

class FetchDataTest : public testkit::RunningProviderFixture {
 protected:
  void SetUp() override {
    backend_->put_folder("/Docs");
    backend_->put_file("/Docs/a.bin", kContent, "r1");
    start_provider(recording_);
    ASSERT_TRUE(shell_.list("Docs"));
    ASSERT_TRUE(quiesce());
    first_ = sim_.log().size();
  }
  // The provider goes before the platform it was started on.
  void TearDown() override {
    RunningProviderFixture::TearDown();
    provider_.reset();
  }

  // The data answers the service took and the progress reports, since SetUp.
  std::vector<Piece> transfers() const {
    std::vector<Piece> out;
    for (const SimLogEntry& e : sim_.log_since(first_)) {
      if (e.kind == SimLogEntry::Kind::Execute && e.operation == CfOperationType::TransferData &&
          e.result == platform::kSOk) {
        out.push_back({e.offset, e.length, e.completion_status});
      }
    }
    return out;
  }
  std::vector<std::pair<int64_t, int64_t>> progress() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const SimLogEntry& e : sim_.log_since(first_)) {
      if (e.kind == SimLogEntry::Kind::Progress) out.emplace_back(e.completed, e.total);
    }
    return out;
  }
  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& call : backend_->calls("close_read")) out.push_back(call.other);
    return out;
  }

  // A fetch of the file with the ranges given, as a program's read would raise.
  platform::InjectedOutcome fetch(platform::CfCallbackParameters::FetchData range) {
    platform::InjectedCallback callback;
    callback.type = CfCallbackType::FetchData;
    callback.path = "Docs/a.bin";
    callback.fetch_data = range;
    auto outcome = shell_.inject(callback);
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome.value_or(platform::InjectedOutcome{});
  }

  static inline const std::string kContent = pattern(150'000);
  std::size_t first_ = 0;
  testkit::RecordingPlatform recording_{sim_};
};

TEST_F(FetchDataTest, AReadIsServedInPiecesOf64KiBWithProgressAndClosedCompleted) {
  log::LogCapture capture;
  // The program waits for its first 100 bytes; the rest of the file comes
  // in the same answer.
  const auto read = shell_.read("Docs/a.bin", 0, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, kContent.substr(0, 100));
  ASSERT_TRUE(quiesce());

  EXPECT_THAT(transfers(), ElementsAre(Piece{0, 65'536, 0}, Piece{65'536, 65'536, 0}, Piece{131'072, 18'928, 0}));
  EXPECT_THAT(progress(), ElementsAre(std::pair<int64_t, int64_t>{65'536, 150'000},
                                      std::pair<int64_t, int64_t>{131'072, 150'000},
                                      std::pair<int64_t, int64_t>{150'000, 150'000}));
  const auto reads = backend_->calls("read_range");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[2].offset, 131'072u);
  EXPECT_EQ(reads[2].length, 18'928u);
  EXPECT_THAT(outcomes(), ElementsAre("completed"));
  EXPECT_EQ(backend_->open_sessions(), 0u);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("hydrating /Docs/a.bin (150000 bytes, revision r1)")));
  EXPECT_THAT(capture.messages(kTransferLog), Contains(std::string("served 150000 bytes of id:/Docs/a.bin from offset 0")));
}

// The fetch that brings a file's last bytes tells the backend that the
// file is whole at the placeholder's revision, with the server's hash of
// it; a fetch that leaves bytes to come tells nothing.
TEST_F(FetchDataTest, TheFetchThatBringsTheLastBytesTellsTheBackendTheFileIsWhole) {
  struct Step {
    const char* what;
    platform::CfCallbackParameters::FetchData range;
    std::size_t told;  // content_local calls after the step
  };
  const Step steps[] = {
      {"the first page", {0, 0, 4096, 0, 0}, 0},
      {"the end, a gap left", {0, 100'000, 50'000, 0, 0}, 0},
      {"the gap", {0, 4096, 100'000 - 4096, 0, 0}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_TRUE(fetch(step.range).answered);
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(backend_->calls("content_local").size(), step.told);
  }
  const auto told = backend_->calls("content_local");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].path, "/Docs/a.bin");
  EXPECT_EQ(told[0].revision, "r1");
  EXPECT_EQ(told[0].other, base::sha256_hex(kContent));
}

TEST_F(FetchDataTest, TheNextPieceIsReadWhileTheServiceTakesTheLastOne) {
  // The service takes the first piece only once the backend has been asked
  // for the second: read and handed over one after the other, the second
  // read would never come.
  std::atomic<int> executes = 0;
  std::atomic<bool> overlapped = false;
  recording_.before("cf_execute", [&] {
    if (executes++ == 0) overlapped = backend_->wait_for_calls("read_range", 2, testkit::kTestWait);
  });
  const auto read = shell_.read("Docs/a.bin", 0, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, kContent.substr(0, 100));
  // The read returns with its bytes; the rest and the last progress report
  // follow.
  ASSERT_TRUE(quiesce());
  EXPECT_TRUE(overlapped);
  EXPECT_THAT(transfers(), ElementsAre(Piece{0, 65'536, 0}, Piece{65'536, 65'536, 0}, Piece{131'072, 18'928, 0}));
  EXPECT_EQ(progress().back(), std::make_pair(int64_t{150'000}, int64_t{150'000}));
}

// A fetch whose first piece covers it (a program waits for all of it)
// hands that piece over on the thread that read it: nothing is read
// meanwhile, and a worker of the transfer pool would make the program
// wait for its waking too.
TEST_F(FetchDataTest, AFetchOfOnePieceIsHandedOverByTheThreadThatReadIt) {
  rt::Mutex mutex;
  std::vector<std::string> threads;
  recording_.before("cf_execute", [&] {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    rt::MutexLock lock(mutex);
    threads.emplace_back(name);
  });
  EXPECT_TRUE(fetch({0, 0, 131'072, 0, 131'072}).answered);
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(transfers(), ElementsAre(Piece{0, 131'072, 0}));
  rt::MutexLock lock(mutex);
  EXPECT_THAT(threads, ElementsAre(StartsWith("provider-read")));
}

TEST_F(FetchDataTest, TheOptionalRangeIsServedOnlyWhenItIsLongerAndCoversTheRequiredOne) {
  struct Case {
    const char* what;
    platform::CfCallbackParameters::FetchData range;
    Piece served;
  };
  const Case cases[] = {
      {"wider and covering", {0, 100, 100, 0, 4096}, {0, 4096, 0}},
      {"starts after the required offset", {0, 100, 100, 150, 4096}, {100, 100, 0}},
      {"not longer", {0, 100, 100, 0, 100}, {100, 100, 0}},
      {"ends before the required end", {0, 100, 100, 0, 150}, {100, 100, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    first_ = sim_.log().size();
    EXPECT_TRUE(fetch(c.range).answered);
    ASSERT_TRUE(quiesce());
    EXPECT_THAT(transfers(), ElementsAre(c.served));
  }
}

// A program's read of a file of its own per case, the files listed with
// the rest.
class FirstPieceTest : public FetchDataTest {
 protected:
  struct Case {
    const char* what;
    uint64_t size;
    uint64_t offset;  // what the program reads
    uint64_t length;
    std::vector<uint64_t> calls;  // the lengths asked of the server, in order
  };
  // The service widens what the program waits for to whole pages of 4 KiB
  // and offers the rest of the file; up to 1 MiB is asked for at once.
  static std::vector<Case> cases() {
    return {
        {"all of the file", 150'000, 0, 150'000, {150'000}},
        {"a part in the middle", 150'000, 10'000, 80'000, {81'920, 59'888}},
        {"less than a piece", 150'000, 0, 100, {65'536, 65'536, 18'928}},
        {"more than 1 MiB", kFirstPieceLimit + 100'000, 0, kFirstPieceLimit + 100'000,
         {kFirstPieceLimit, 65'536, 34'464}},
    };
  }
  static std::string file_of(std::size_t i) { return "Cases/" + std::to_string(i) + ".bin"; }

  void SetUp() override {
    backend_->put_folder("/Cases");
    for (std::size_t i = 0; i < cases().size(); ++i) backend_->put_file("/" + file_of(i), pattern(cases()[i].size), "r1");
    FetchDataTest::SetUp();
    ASSERT_TRUE(shell_.list("Cases"));
    ASSERT_TRUE(quiesce());
  }
};

TEST_F(FirstPieceTest, TheBytesAProgramWaitsForComeInOneCallToTheServer) {
  const std::vector<Case> all = cases();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    SCOPED_TRACE(c.what);
    const std::size_t before = backend_->calls("read_range").size();
    const auto read = shell_.read(file_of(i), c.offset, c.length);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(*read == pattern(c.size).substr(c.offset, c.length));
    ASSERT_TRUE(quiesce());
    std::vector<uint64_t> lengths;
    const auto reads = backend_->calls("read_range");
    for (std::size_t call = before; call < reads.size(); ++call) lengths.push_back(reads[call].length);
    EXPECT_THAT(lengths, ElementsAreArray(c.calls));
  }
}

TEST_F(FetchDataTest, AFetchPastTheStartReportsProgressFromItsOffsetAndIsNotLoggedAsAHydration) {
  log::LogCapture capture;
  EXPECT_TRUE(fetch({0, 100'000, 40'000, 0, 0}).answered);
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(transfers(), ElementsAre(Piece{100'000, 40'000, 0}));
  EXPECT_THAT(progress(), ElementsAre(std::pair<int64_t, int64_t>{140'000, 150'000}));
  for (const std::string& line : capture.messages(kProviderLog)) EXPECT_THAT(line, Not(HasSubstr("hydrating")));
}

TEST_F(FetchDataTest, ProgressNeverRunsAheadOfItsTotal) {
  // The server now reports a smaller item than the revision the placeholder
  // reads: the total still reaches the end of the range.
  backend_->put_file("/Docs/a.bin", pattern(1000), "r2");
  EXPECT_TRUE(fetch({0, 100'000, 40'000, 0, 0}).answered);
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(progress(), ElementsAre(std::pair<int64_t, int64_t>{140'000, 140'000}));
  EXPECT_EQ(backend_->calls("open_read").at(0).revision, "r1");
}

TEST_F(FetchDataTest, AFileShorterThanItsPlaceholderDeliversWhatThereIsAndFailsTheRest) {
  log::LogCapture capture;
  backend_->truncate_content("/Docs/a.bin", 100'000);
  const auto read = shell_.read("Docs/a.bin", 0, 150'000);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EIO);
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(transfers(), ElementsAre(Piece{0, 100'000, 0}, Piece{100'000, 50'000, platform::kStatusTransferFailed}));
  EXPECT_THAT(outcomes(), ElementsAre("cancelled_by_os"));
  EXPECT_THAT(capture.messages(kTransferLog),
              Contains(std::string("read_range returned 100000 of 150000 bytes at offset 0; file is shorter than its "
                                   "placeholder")));
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("hydration of /Docs/a.bin failed: short read at offset 0")));
}

struct FailureCase {
  const char* name;
  std::function<void(testkit::ScriptedBackend&, platform::SimPlatform&, testkit::RecordingPlatform&)> arrange;
  std::vector<Piece> pieces;
  std::vector<std::string> closes;
  std::string final_line;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

std::vector<FailureCase> failure_cases() {
  return {
      {"OpenReadFails",
       [](testkit::ScriptedBackend& backend, platform::SimPlatform&, testkit::RecordingPlatform&) {
         backend.fail_next("open_read", base::Error("no session"));
       },
       {{0, 150'000, platform::kStatusTransferFailed}},
       {},
       "hydration of /Docs/a.bin failed: open_read failed: no session"},
      {"ReadRangeFails",
       [](testkit::ScriptedBackend& backend, platform::SimPlatform&, testkit::RecordingPlatform&) {
         backend.fail_next("read_range", base::Error("stream broke"));
       },
       {{0, 150'000, platform::kStatusTransferFailed}},
       {"cancelled_by_os"},
       "hydration of /Docs/a.bin failed: read_range failed: stream broke"},
      {"TheContentEndsAtAPieceBoundary",
       [](testkit::ScriptedBackend& backend, platform::SimPlatform&, testkit::RecordingPlatform&) {
         backend.truncate_content("/Docs/a.bin", 65'536);
       },
       {{0, 65'536, 0}, {65'536, 84'464, platform::kStatusTransferFailed}},
       {"cancelled_by_os"},
       "hydration of /Docs/a.bin failed: short read at offset 65536"},
      {"TheServiceRefusesTheFirstPiece",
       [](testkit::ScriptedBackend&, platform::SimPlatform& sim, testkit::RecordingPlatform&) {
         sim.fail_next(platform::SimOperation::Execute, "Docs/a.bin", platform::kHrInvalidArgument);
       },
       {{0, 150'000, platform::kStatusTransferFailed}},
       {"cancelled_by_os"},
       "hydration of /Docs/a.bin failed: CfExecute(TRANSFER_DATA) failed at offset 0: " +
           platform::hresult_text(platform::kHrInvalidArgument)},
      // The third piece may have been read meanwhile: it is dropped, never
      // handed over after the refusal.
      {"TheServiceRefusesTheSecondPiece",
       [](testkit::ScriptedBackend&, platform::SimPlatform&, testkit::RecordingPlatform& recording) {
         recording.fail_next("cf_execute", platform::kHrInvalidArgument, 1);
       },
       {{0, 65'536, 0}, {65'536, 84'464, platform::kStatusTransferFailed}},
       {"cancelled_by_os"},
       "hydration of /Docs/a.bin failed: CfExecute(TRANSFER_DATA) failed at offset 65536: " +
           platform::hresult_text(platform::kHrInvalidArgument)},
      {"ReadRangeFailsAfterTheFirstPiece",
       [](testkit::ScriptedBackend& backend, platform::SimPlatform&, testkit::RecordingPlatform&) {
         backend.fail_next("read_range", base::Error("stream broke"), 1);
       },
       {{0, 65'536, 0}, {65'536, 84'464, platform::kStatusTransferFailed}},
       {"cancelled_by_os"},
       "hydration of /Docs/a.bin failed: read_range failed: stream broke"},
  };
}

// The final warning is throttled per call site (the 1st, 2nd, 4th, ...
// occurrence is written), counted anew from each case's capture.
class FetchFailureTest : public FetchDataTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FetchFailureTest, FailsWhatWasNotDeliveredAndSaysWhy) {
  const FailureCase& c = GetParam();
  log::LogCapture capture;
  c.arrange(*backend_, sim_, recording_);
  // The program waits for its first bytes only: the rest of the file comes
  // in the same answer, in pieces (the oracles see the fetch answered).
  (void)shell_.read("Docs/a.bin", 0, 100);
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(transfers(), ElementsAreArray(c.pieces));
  EXPECT_EQ(outcomes(), c.closes);
  EXPECT_EQ(backend_->open_sessions(), 0u);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(c.final_line));
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, FetchFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(FetchDataTest, ThePlaceholdersOwnRevisionIsReadEvenWhenTheServerHasANewerOne) {
  backend_->put_file("/Docs/a.bin", pattern(150'000).substr(1) + "!", "r2");
  const auto read = shell_.read("Docs/a.bin", 0, 150'000);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, kContent);
  const auto opens = backend_->calls("open_read");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].revision, "r1");
}

TEST_F(FetchDataTest, AnUnknownPathFailsTheRangeWithoutOpeningARead) {
  log::LogCapture capture;
  backend_->remove("/Docs/a.bin");
  EXPECT_FALSE(shell_.read("Docs/a.bin", 0, 10));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("open_read"), IsEmpty());
  ASSERT_FALSE(transfers().empty());
  for (const Piece& p : transfers()) EXPECT_EQ(p.status, platform::kStatusTransferFailed);
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("FETCH_DATA for unknown path /Docs/a.bin")));
}

TEST_F(FetchDataTest, ALookupErrorFailsTheRangeWithoutOpeningARead) {
  log::LogCapture capture;
  backend_->fail_next("lookup_item", base::Error("index busy", base::Error("deep cause")));
  EXPECT_FALSE(shell_.read("Docs/a.bin", 0, 10));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(backend_->calls("open_read"), IsEmpty());
  EXPECT_THAT(capture.messages(kProviderLog), Contains(std::string("FETCH_DATA lookup for /Docs/a.bin failed: index busy")));
}

TEST_F(FetchDataTest, AnEmptyRangeOpensAndClosesAReadAndTransfersNothing) {
  platform::InjectedCallback callback;
  callback.type = CfCallbackType::FetchData;
  callback.path = "Docs/a.bin";
  callback.fetch_data = {0, 0, 0, 0, 0};
  callback.expect_answer = false;
  ASSERT_TRUE(shell_.inject(callback));
  ASSERT_TRUE(quiesce());
  EXPECT_THAT(transfers(), IsEmpty());
  EXPECT_EQ(backend_->calls("open_read").size(), 1u);
  EXPECT_THAT(outcomes(), ElementsAre("completed"));
}

TEST_F(FetchDataTest, AFetchWithoutAUsablePathFailsItsRangeAndTheWarningIsThrottled) {
  // The only test in this program that reaches this warning, so its counter
  // starts at zero here. Ten fetches: the root itself, a path outside it,
  // one that is not UTF-16 and one with no path at all.
  log::LogCapture capture;
  const std::u16string root_form = platform::platform_form(root(), "");
  for (int i = 0; i < 10; ++i) {
    platform::InjectedCallback callback;
    callback.type = CfCallbackType::FetchData;
    callback.path = "Docs/a.bin";
    callback.fetch_data = {0, 0, 100, 0, 0};
    switch (i % 4) {
      case 0: callback.normalized_path = root_form; break;
      case 1: callback.normalized_path = u"\\elsewhere\\a.bin"; break;
      case 2: callback.normalized_path = root_form + u"\\" + char16_t(0xDC00); break;
      case 3: callback.null_normalized_path = true; break;
    }
    const auto outcome = shell_.inject(callback);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->answered);
  }
  ASSERT_TRUE(quiesce());
  for (const Piece& p : transfers()) EXPECT_EQ(p, (Piece{0, 100, platform::kStatusTransferFailed}));
  EXPECT_EQ(transfers().size(), 10u);
  EXPECT_THAT(backend_->calls("lookup_item"), IsEmpty());
  std::vector<log::LogLine> warnings;
  for (const log::LogLine& line : capture.lines()) {
    if (line.message.starts_with("FETCH_DATA without a usable path")) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0].message, "FETCH_DATA without a usable path — failing the fetch");
  EXPECT_EQ(warnings[1].message, "FETCH_DATA without a usable path — failing the fetch (occurrence 2)");
  EXPECT_EQ(warnings[3].message, "FETCH_DATA without a usable path — failing the fetch (occurrence 8)");
  for (const log::LogLine& line : warnings) EXPECT_EQ(line.level, log::Level::Warn);
}

}  // namespace
}  // namespace quenzil::cfapi
