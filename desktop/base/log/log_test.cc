/*
 * Tests four things: the throttled warning's power-of-two counting across threads and captures, a
 * capture waiting on another thread, the file layout written through a filter, and that no line is
 * formatted without an output or a capture.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log/log_capture.h"
#include "base/log/output.h"
#include "testing/temp_dir.h"

namespace quenzil::log {
namespace {

// One call site shared by every call, so its static count grows across the loop.
void warn_about(int i) {
  QZ_LOG_WARN_THROTTLED("quenzil_sync_cfapi::provider", "placeholder for '{}' rejected: {}",
                        "a.txt", i);
}

TEST(Log, AThrottledWarningIsWrittenAtPowersOfTwoWithItsOccurrence) {
  LogCapture capture;
  // Ten calls are written at occurrences 1, 2, 4 and 8, and the rest are dropped. Since the
  // capture restarts the count, i equals the occurrence.
  for (int i = 1; i <= 10; ++i) warn_about(i);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (LogLine{Level::Warn, "quenzil_sync_cfapi::provider",
                               "placeholder for 'a.txt' rejected: 1"}));
  EXPECT_EQ(lines[1].message, "placeholder for 'a.txt' rejected: 2 (occurrence 2)");
  EXPECT_EQ(lines[2].message, "placeholder for 'a.txt' rejected: 4 (occurrence 4)");
  EXPECT_EQ(lines[3].message, "placeholder for 'a.txt' rejected: 8 (occurrence 8)");
}

void warn_plainly() { QZ_LOG_WARN_THROTTLED("quenzil_sync_cfapi::provider", "no arguments"); }

TEST(Log, AThrottledWarningCountsAcrossThreads) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 16; ++i) warn_plainly();
    });
  }
  for (auto& thread : threads) thread.join();
  // 64 occurrences: 1, 2, 4, 8, 16, 32, 64, in whatever order the threads wrote them.
  auto messages = capture.messages("quenzil_sync_cfapi::provider");
  // Sorting is by text, so "(occurrence 16)" comes before "(occurrence 2)".
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages,
            (std::vector<std::string>{"no arguments", "no arguments (occurrence 16)",
                                      "no arguments (occurrence 2)", "no arguments (occurrence 32)",
                                      "no arguments (occurrence 4)", "no arguments (occurrence 64)",
                                      "no arguments (occurrence 8)"}));
}

void warn_of(std::string_view what) { QZ_LOG_WARN_THROTTLED("quenzil_sync_cfapi::provider", "failed: {}", what); }

// What a capture sees of a throttled warning does not depend on how often
// the process wrote it before: its count starts anew with each capture.
TEST(Log, EachCaptureCountsAThrottledWarningFromItsFirstOccurrence) {
  for (const char* round : {"first", "second", "third"}) {
    SCOPED_TRACE(round);
    LogCapture capture;
    // Three calls per capture: occurrences 1 and 2 are written, and 3 is not a power of two.
    for (int i = 0; i < 3; ++i) warn_of(round);
    EXPECT_EQ(capture.messages("quenzil_sync_cfapi::provider"),
              (std::vector<std::string>{std::string("failed: ") + round,
                                        std::string("failed: ") + round + " (occurrence 2)"}));
  }
}

TEST(Log, ACaptureWaitsForALineFromAnotherThreadWhateverComesAfterIt) {
  LogCapture capture;
  // Matches the message but not the target, so it must not satisfy the waits below.
  QZ_LOG_INFO("quenzil_tauri_lib::auth", "stopped");  // the right words, another target
  std::thread writer([] {
    QZ_LOG_INFO("quenzil_sync_cfapi::provider", "stopped");
    QZ_LOG_DEBUG("quenzil_sync_cfapi::provider", "a late line of a task started before");
  });
  EXPECT_TRUE(capture.await_message("quenzil_sync_cfapi::provider", "stopped", std::chrono::seconds(20)));
  writer.join();
  // After the join the line is already recorded, so a bound of zero still answers true.
  EXPECT_TRUE(capture.await_message("quenzil_sync_cfapi::provider", "stopped", std::chrono::milliseconds(0)));
  EXPECT_FALSE(capture.await_message("quenzil_sync_cfapi::provider", "never written", std::chrono::milliseconds(1)));
  // The target is matched exactly, not by prefix.
  EXPECT_FALSE(capture.await_message("quenzil_sync_cfapi::other", "stopped", std::chrono::milliseconds(1)));
}

TEST(Log, TheFileGetsWhatTheFilterPassesInTheLineLayoutWhileACaptureSeesAll) {
  quenzil::testkit::TempDir dir;
  auto writer = open_log_file(base::posix_file_system(), dir.path() / "logs" / "quenzil.log", 1 << 20);
  ASSERT_TRUE(writer.has_value());
  // The auth INFO passes through the quenzil_tauri prefix and the engine ERROR through the bare
  // warn. The auth DEBUG and the engine INFO are refused.
  log_to_file(*Filter::parse("quenzil_tauri=info,warn"), *writer);
  {
    LogCapture capture;
    QZ_LOG_INFO("quenzil_tauri_lib::auth", "signed in as {}", "ana");
    QZ_LOG_DEBUG("quenzil_tauri_lib::auth", "not in the file");
    QZ_LOG_INFO("quenzil_sync_client::engine", "not in the file either");
    // The doubled braces print as literal "{}", so the line reads "braces {} and 7".
    QZ_LOG_ERROR("quenzil_sync_client::engine", "braces {{}} and {}", 7);
    // The capture records all four lines regardless of the file's filter.
    EXPECT_EQ(capture.lines().size(), 4u);
  }
  // Removes the file output before the file is read back.
  stop_output();

  std::ifstream in(dir.path() / "logs" / "quenzil.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // "2026-12-13T16:20:00.123456Z  INFO quenzil_tauri_lib::auth: signed in as ana"
  EXPECT_EQ(lines[0].size(), 27 + std::string_view("  INFO quenzil_tauri_lib::auth: signed in as ana").size());
  // Index 10 follows the ten-character date, and index 26 is the last character of the stamp.
  EXPECT_EQ(lines[0][10], 'T');
  EXPECT_EQ(lines[0][26], 'Z');
  // The blank after the stamp plus the padded " INFO" give two blanks.
  EXPECT_EQ(lines[0].substr(27), "  INFO quenzil_tauri_lib::auth: signed in as ana");
  EXPECT_EQ(lines[1].substr(27), " ERROR quenzil_sync_client::engine: braces {} and 7");
}

TEST(Log, WithoutOutputOrCaptureNothingIsFormatted) {
  // Removes any output an earlier test installed, and no capture is alive here.
  stop_output();
  int evaluated = 0;
  auto counted = [&] {
    ++evaluated;
    return 1;
  };
  // The arguments are still evaluated (they are ordinary expressions), but the
  // logger refuses the line before formatting it.
  QZ_LOG_INFO("quenzil_tauri_lib::quiet", "value {}", counted());
  EXPECT_EQ(evaluated, 1);
  // Not even ERROR passes, so write returns before formatting the line.
  EXPECT_FALSE(logger("quenzil_tauri_lib::quiet").should_log(spdlog::level::err));
}

}  // namespace
}  // namespace quenzil::log
