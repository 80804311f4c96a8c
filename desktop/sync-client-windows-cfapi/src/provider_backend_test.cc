/*
 * Pins the debug text that each upload outcome and explorer placement prints, and the numbers the
 * two placements are stored as.
 */
#include "sync-client-windows-cfapi/src/provider_backend.h"

#include <gtest/gtest.h>

#include "sync-client-windows-cfapi/src/provider_config.h"

namespace quenzil::cfapi {
namespace {

TEST(ProviderRecords, DebugTextsNameTheVariantAndWhatItCarries) {
  EXPECT_EQ(debug_text(UploadOutcome::uploaded("r2")), R"(Uploaded { revision_id: "r2" })");
  // Without a revision id the text reads none, so it cannot be mistaken for an empty id.
  EXPECT_EQ(debug_text(UploadOutcome::uploaded(std::nullopt)), "Uploaded { revision_id: none }");
  EXPECT_EQ(debug_text(UploadOutcome::already_current()), "AlreadyCurrent");
  EXPECT_EQ(debug_text(UploadOutcome::item_gone()), "ItemGone");
  EXPECT_EQ(debug_text(ExplorerPlacement::ThisPc), "ThisPc");
  EXPECT_EQ(debug_text(ExplorerPlacement::PaneRoot), "PaneRoot");
  // The numbers are fixed, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(ExplorerPlacement::ThisPc), 0);
  EXPECT_EQ(static_cast<int>(ExplorerPlacement::PaneRoot), 1);
}

}  // namespace
}  // namespace quenzil::cfapi
