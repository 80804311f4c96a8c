/*
 * Exercises the helpers that placeholder creation builds on, with no platform behind them. The
 * identity tests encode a revision and read it back, including truncation and malformed input. The
 * metadata tests trace millisecond times into file times, up to the int64 limits. The batch tests
 * check the records built for a list of entries and the log lines written for the refused ones,
 * with every entry made by the local `entry` helper.
 */
#include "sync-client-windows-cfapi/src/placeholder_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/result_codes.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi {
namespace {

using ::testing::ElementsAre;

// The file time that placeholder_metadata gives for 0 ms; each millisecond adds 10,000 to it, as
// the expectations below show.
constexpr int64_t kEpoch = 116'444'736'000'000'000;

// The item id is derived from the name, so entries in one test stay distinct; no times are set
// here.
PlaceholderEntry entry(std::string name, std::string identity, uint64_t size, bool is_dir) {
  PlaceholderEntry out;
  out.item_id = "id-" + name;
  out.name = std::move(name);
  out.identity = std::move(identity);
  out.size = size;
  out.is_dir = is_dir;
  return out;
}

TEST(FileIdentity, IsTheRevisionInUtf16WithoutATerminator) {
  // Each character becomes two bytes, the character and then a zero byte, so 'r1x' gives six bytes
  // and no terminator.
  EXPECT_EQ(file_identity_of("r1x"), std::string("r\0" "1\0" "x\0", 6));
  EXPECT_EQ(revision_of_identity(file_identity_of("rév-7")), "rév-7");
  // An odd last byte is dropped, an unpaired surrogate read as U+FFFD.
  EXPECT_EQ(revision_of_identity(std::string("a\0b", 3)), "a");
  EXPECT_EQ(revision_of_identity(std::string("\x00\xD8" "a\0", 4)), "\xEF\xBF\xBD" "a");
  // Only the first 4,096 bytes are read.
  const std::string long_revision(3000, 'r');
  // 3,000 characters encode to 6,000 bytes; only the first 4,096 are read, which is 2,048 code
  // units, so 2,048 'r's come back.
  EXPECT_EQ(revision_of_identity(file_identity_of(long_revision)), std::string(2048, 'r'));
}

TEST(PlaceholderMetadata, TakesTimesAttributesAndSizeFromTheEntry) {
  PlaceholderEntry folder = entry("Docs", "folder:Docs", 7, true);
  folder.created_ms = 1;
  folder.modified_ms = 0;
  const platform::CfFsMetadata a = placeholder_metadata(folder);
  EXPECT_EQ(a.basic_info.file_attributes, 0x10u);
  EXPECT_EQ(a.file_size, 7);
  EXPECT_EQ(a.basic_info.creation_time, kEpoch + 10'000);
  EXPECT_EQ(a.basic_info.last_write_time, kEpoch);
  EXPECT_EQ(a.basic_info.last_access_time, kEpoch);
  EXPECT_EQ(a.basic_info.change_time, kEpoch);

  PlaceholderEntry file = entry("a.txt", "r1", 3, false);
  // One past the largest millisecond count whose product with 10,000 fits in int64: the last write
  // time saturates at the int64 maximum instead of wrapping.
  file.modified_ms = std::numeric_limits<int64_t>::max() / 10'000 + 1;
  file.created_ms = std::numeric_limits<int64_t>::min() / 10'000 - 1;
  const platform::CfFsMetadata b = placeholder_metadata(file);
  EXPECT_EQ(b.basic_info.file_attributes, 0x80u);
  EXPECT_EQ(b.basic_info.last_write_time, std::numeric_limits<int64_t>::max());
  // On the low side the product saturates at the int64 minimum and the epoch is then added to it,
  // which still fits.
  EXPECT_EQ(b.basic_info.creation_time, std::numeric_limits<int64_t>::min() + kEpoch);
}

TEST(BuildCreateInfos, MakesOneInSyncRecordPerEntryWithTheSanitisedName) {
  const std::vector<PlaceholderEntry> entries = {entry("a:b.txt", "r1x", 5, false), entry("CON", "d", 0, true)};
  PlaceholderCreateInfos built = build_create_infos(entries);
  // Moving the records' owner keeps what they point into.
  PlaceholderCreateInfos infos = std::move(built);
  const auto records = infos.records();
  ASSERT_EQ(records.size(), 2u);
  // A colon, which a Windows file name cannot hold, becomes an underscore, and the reserved device
  // name CON gets one appended.
  EXPECT_EQ(platform::terminated_view(records[0].relative_file_name), u"a_b.txt");
  EXPECT_EQ(platform::terminated_view(records[1].relative_file_name), u"CON_");
  EXPECT_EQ(std::string(static_cast<const char*>(records[0].file_identity), records[0].file_identity_length),
            file_identity_of("r1x"));
  EXPECT_EQ(records[0].file_identity_length, 6u);
  EXPECT_EQ(records[0].flags, platform::kCfPlaceholderCreateFlagMarkInSync);
  EXPECT_EQ(records[0].fs_metadata.basic_info.file_attributes, 0x80u);
  EXPECT_EQ(records[1].fs_metadata.basic_info.file_attributes, 0x10u);
  // Result and USN start at zero until the creation call writes them.
  EXPECT_EQ(records[0].result, 0);
  EXPECT_EQ(records[0].create_usn, 0);
}

TEST(CheckCreateResults, LogsTakenNamesAtDebugAndOtherRefusalsAsThrottledWarnings) {
  log::LogCapture capture;
  std::vector<PlaceholderEntry> entries;
  for (int i = 0; i < 4; ++i) entries.push_back(entry("n" + std::to_string(i), "r", 0, false));
  PlaceholderCreateInfos infos = build_create_infos(entries);
  infos.records()[0].result = platform::kHrAlreadyExists;
  infos.records()[1].result = platform::kHrInvalidName;
  // A success is not logged, so four entries give only three lines.
  infos.records()[2].result = platform::kSOk;
  // The same refusal a second time is still logged, but the throttle counts it as occurrence 2.
  infos.records()[3].result = platform::kHrInvalidName;
  check_create_results(infos.records(), entries);
  EXPECT_THAT(capture.messages("quenzil_sync_cfapi::placeholders"),
              ElementsAre("placeholder for 'n0' already exists", "placeholder for 'n1' rejected: HRESULT(0x8007007B)",
                          "placeholder for 'n3' rejected: HRESULT(0x8007007B) (occurrence 2)"));
  EXPECT_EQ(capture.lines()[0].level, log::Level::Debug);
  EXPECT_EQ(capture.lines()[1].level, log::Level::Warn);
}

}  // namespace
}  // namespace quenzil::cfapi
