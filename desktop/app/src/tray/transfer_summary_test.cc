/*
 * Tests that transfer_summary and tray_tooltip turn a map of running transfers into the expected
 * tooltip text, and that an empty map gives no summary at all. The cases cover a single named
 * file, the cut of a long name, several files counted together with one percentage, the clamping
 * of overshooting progress, and a name holding a byte that is not valid UTF-8.
 */
#include "app/src/tray/transfer_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzil::app {
namespace {

using engine::TransferDirection;
using engine::TransferProgress;

// Keys each entry by its position in the list: map.size() is read before the insert, so the keys
// are 0, 1, 2 and so on.
std::map<uint64_t, TransferProgress> transfers(const std::vector<TransferProgress>& entries) {
  std::map<uint64_t, TransferProgress> map;
  for (const TransferProgress& entry : entries) map.emplace(map.size(), entry);
  return map;
}

TransferProgress up(std::string name, uint64_t done, uint64_t total) {
  return {std::move(name), std::nullopt, done, total, TransferDirection::Upload};
}
TransferProgress down(std::string name, uint64_t done, uint64_t total) {
  return {std::move(name), std::nullopt, done, total, TransferDirection::Download};
}

TEST(TransferSummary, NamesTheTransfersAndTheirProgress) {
  const std::string name61(61, 'a');
  const std::string name60(60, 'a');
  // 61 characters of two bytes each: cut after the 60th character, not byte.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "é";
  struct Case {
    std::vector<TransferProgress> entries;
    std::string tooltip;
  };
  const Case cases[] = {
      {{}, "Quenzil"},
      {{up("report.docx", 512, 1024)}, "Quenzil — Uploading report.docx (50%)"},
      {{down(name61, 1, 3)}, "Quenzil — Downloading " + name60 + "… (33%)"},
      {{down(name60, 3, 3)}, "Quenzil — Downloading " + name60 + " (100%)"},
      {{down(accents, 0, 1)}, "Quenzil — Downloading " + accents.substr(0, 120) + "… (0%)"},
      {{up("a", 0, 0), down("b", 0, 0), down("c", 0, 0)}, "Quenzil — Syncing 3 files (100%)"},
      {{down("a", 10, 10), down("b", 0, 30)}, "Quenzil — Downloading 2 files (25%)"},
      {{up("a", 1, 4), up("b", 1, 4)}, "Quenzil — Uploading 2 files (25%)"},
      // More done than the total counts as complete, not more.
      {{up("big.bin", 5000, 1000)}, "Quenzil — Uploading big.bin (100%)"},
      {{up("a", UINT64_MAX, UINT64_MAX), up("b", 0, UINT64_MAX)}, "Quenzil — Uploading 2 files (50%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tooltip);
    // The expected 25% for 10 of 10 and 0 of 30 is 10 done out of 40 in all. Three transfers of 0
    // of 0 count as complete.
    EXPECT_EQ(tray_tooltip(transfer_summary(transfers(c.entries))), c.tooltip);
  }
  // An empty map gives no summary, and the first case shows that tray_tooltip turns that into the
  // bare "Quenzil".
  EXPECT_EQ(transfer_summary({}), std::nullopt);
}

TEST(TransferSummary, ABrokenNameIsShownWithReplacementCharacters) {
  // The lone 0xff byte comes back as the three UTF-8 bytes of U+FFFD, the replacement character.
  EXPECT_EQ(transfer_summary(transfers({up("a\xff.txt", 1, 2)})), "Uploading a\xEF\xBF\xBD.txt (50%)");
}

}  // namespace
}  // namespace quenzil::app
