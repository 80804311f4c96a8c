/*
 * Tests the device name and id against real files in a temporary folder. A stored id is trimmed
 * and left as written. Any unusable file (absent, blank, empty or not UTF-8) gets a fresh
 * name-plus-UUID id that later calls return unchanged. A failed write still yields an id, with one
 * warning.
 */
#include "app/src/signin/device_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/files.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// What a fresh id must look like for the name "WS-17": the name, "-", then a lowercase UUID whose
// version digit is 4 and whose variant digit is one of 8, 9, a or b.
constexpr const char* kNewId =
    "WS-17-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

class DeviceIdentityTest : public ::testing::Test {
 protected:
  std::string stored() const { return base::read_whole_file(base::posix_file_system(), device_id_path(data_)).value_or("<none>"); }

  quenzil::testkit::TempDir dir_;
  const fs::path data_ = dir_.file("data");
};

TEST(DeviceName, IsTheHostName) {
  char host[256] = {};
  // One byte is held back so the buffer stays zero-terminated even if the name fills it.
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(local_device_name(), host);
}

TEST_F(DeviceIdentityTest, AStoredIdIsUsedTrimmedAndNeverRewritten) {
  struct Case {
    std::string content;
    std::string id;
  };
  const Case cases[] = {
      {"  abc \r\n", "abc"},
      {"old-host-1234", "old-host-1234"},
      {"\tinner blanks stay\n", "inner blanks stay"},
      {"\xC2\xA0id-7\xE3\x80\x80", "id-7"},  // Unicode white space: no-break, ideographic
  };
  fs::create_directories(data_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), device_id_path(data_), c.content));
    EXPECT_EQ(load_or_create_device_id(base::posix_file_system(), data_, "WS-17"), c.id);
    // The file keeps its blanks and line break: reading never rewrites it.
    EXPECT_EQ(stored(), c.content);
  }
}

TEST_F(DeviceIdentityTest, ANewIdIsTheNameAndAUuidAndIsKeptForNextTime) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file, and no data folder
  };
  const Case cases[] = {
      {"no file", std::nullopt},
      {"blank", std::string("  \r\n\t")},
      {"Unicode blank", std::string("\xE2\x80\xA8\xC2\x85")},
      {"empty", std::string()},
      {"not UTF-8", std::string("ab\xff\xfe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no data folder; the "no file" case then shows the id still gets
    // written without the folder existing beforehand.
    fs::remove_all(data_);
    if (c.content) {
      fs::create_directories(data_);
      ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), device_id_path(data_), *c.content));
    }
    const std::string id = load_or_create_device_id(base::posix_file_system(), data_, "WS-17");
    EXPECT_THAT(id, MatchesRegex(kNewId));
    EXPECT_EQ(stored(), id) << "written without a line break";
    // A second call under another device name returns the first id: the name only shapes an id
    // when it is made.
    EXPECT_EQ(load_or_create_device_id(base::posix_file_system(), data_, "renamed-host"), id);
  }
  // Two data folders get two ids, since each fresh id carries its own UUID.
  EXPECT_NE(load_or_create_device_id(base::posix_file_system(), dir_.file("other"), "WS-17"),
            load_or_create_device_id(base::posix_file_system(), data_, "WS-17"));
}

TEST_F(DeviceIdentityTest, AnIdThatCannotBeWrittenIsUsedWithAWarning) {
  // A folder where the file goes: the write fails, for root as well.
  fs::create_directories(device_id_path(data_) / "inside");
  log::LogCapture capture;
  EXPECT_THAT(load_or_create_device_id(base::posix_file_system(), data_, "WS-17"), MatchesRegex(kNewId));
  ASSERT_EQ(capture.messages("quenzil_tauri_lib::auth").size(), 1u);
  // The operating system's reason alone, not the steps of the write.
  const std::string expected_start = "could not persist the device id to " + device_id_path(data_).string() + ": ";
  const std::string message = capture.messages("quenzil_tauri_lib::auth")[0];
  ASSERT_THAT(message, ::testing::StartsWith(expected_start));
  const std::string reason = message.substr(expected_start.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find(": "), std::string::npos) << reason;
  EXPECT_EQ(reason.find(data_.string()), std::string::npos) << reason;
}

}  // namespace
}  // namespace quenzil::app
