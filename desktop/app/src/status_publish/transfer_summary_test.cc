/*
 * Checks transfer_summary on a table of cases for the verb, the percentage and its cap, and checks
 * that its 60-character cut counts UTF-8 characters, not bytes.
 */
#include "app/src/status_publish/transfer_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace quenzil::app {
namespace {

using engine::TransferDirection;
using engine::TransferProgress;

// Fills only the fields transfer_summary reads; the map key a transfer is stored under never shows
// in the text.
TransferProgress transfer(std::string name, uint64_t done, uint64_t total, TransferDirection way) {
  TransferProgress progress;
  progress.name = std::move(name);
  progress.done_bytes = done;
  progress.total_bytes = total;
  progress.direction = way;
  return progress;
}

TEST(TransferSummary, NamesTheVerbTheFilesAndThePercentage) {
  constexpr auto kUp = TransferDirection::Upload;
  constexpr auto kDown = TransferDirection::Download;
  struct Case {
    std::map<uint64_t, TransferProgress> transfers;
    std::optional<std::string> want;
  };
  // The last case's two totals of UINT64_MAX would overflow a uint64_t sum; as long double they
  // still give 50%.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{0, transfer("a.txt", 0, 200, kUp)}}, "Uploading a.txt (0%)"},
      {{{0, transfer("empty.txt", 0, 0, kUp)}}, "Uploading empty.txt (100%)"},
      {{{0, transfer("a.txt", 50, 200, kDown)}}, "Downloading a.txt (25%)"},
      {{{0, transfer("a", 50, 100, kUp)}, {1, transfer("b", 500, 100, kUp)}},
       "Uploading 2 files (75%)"},  // done bytes count at most up to the total
      {{{0, transfer("a", 0, 100, kUp)}, {1, transfer("b", 100, 100, kDown)}},
       "Syncing 2 files (50%)"},
      {{{0, transfer("a", UINT64_MAX, UINT64_MAX, kUp)}, {1, transfer("b", 0, UINT64_MAX, kUp)}},
       "Uploading 2 files (50%)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer_summary(c.transfers), c.want);
  }
}

TEST(TransferSummary, CutsALongNameAtSixtyCharacters) {
  const std::string sixty(60, 'x');
  // A name of exactly 60 characters stays whole, with no ellipsis.
  EXPECT_EQ(transfer_summary({{0, transfer(sixty, 0, 1, TransferDirection::Upload)}}),
            "Uploading " + sixty + " (0%)");
  std::string accented;
  // 61 characters make 122 bytes and the cut keeps 60 characters, 120 bytes, so the cut must count
  // characters rather than bytes.
  for (int i = 0; i < 61; ++i) accented += "\xC3\xA9";  // é, two bytes each
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(transfer_summary({{0, transfer(accented, 0, 1, TransferDirection::Upload)}}),
            "Uploading " + cut + "\u2026 (0%)");
}

}  // namespace
}  // namespace quenzil::app
