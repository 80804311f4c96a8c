/*
 * Checks the Explorer entry against the simulated platform's registry. It covers the exact values
 * under the class key, one NameSpace key per placement, idempotent re-registration, and removal
 * that clears everything and only logs. It also checks that a failed write ends registration and
 * leaves earlier writes in place. Expected values are rebuilt as (type, bytes) pairs in stored
 * form, so they compare byte for byte with the simulator. Failures are injected through a
 * RecordingPlatform wrapped around the fixture's sim_.
 */
#include "sync-client-windows-cfapi/src/explorer_entry.h"

#include <fmt/format.h>

#include "base/log/log_capture.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "testing/cfapi/recording_platform.h"
#include "testing/cfapi/provider_sim_fixture.h"

namespace quenzil::cfapi {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// The paths are spelled out rather than taken from explorer_namespace_key, so a change to the
// code's paths makes these tests fail.
const std::string kClass = fmt::format("Software\\Classes\\CLSID\\{}", kExplorerEntryClsid);
const std::string kThisPc = fmt::format(
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\{}", kExplorerEntryClsid);
const std::string kPaneRoot =
    fmt::format("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\{}", kExplorerEntryClsid);

// A value as (type, bytes).
using Value = std::pair<platform::RegValueType, std::string>;

// The terminating NUL unit is part of the stored bytes: "Both" becomes 5 UTF-16 units, 10 bytes.
Value sz(std::u16string_view text, platform::RegValueType type = platform::RegValueType::Sz) {
  std::u16string units(text);
  units.push_back(u'\0');
  return {type, platform::utf16_bytes(units)};
}

// Splits the value into little-endian bytes, lowest first: 66 gives 0x42, 0x00, 0x00, 0x00.
Value dword(uint32_t value) {
  return {platform::RegValueType::Dword, std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                                                     static_cast<char>((value >> 16) & 0xFF),
                                                     static_cast<char>((value >> 24) & 0xFF)}};
}

class ExplorerEntryTest : public testkit::ProviderSimFixture {
 protected:
  // Returns nullopt when the key or the value is absent; the tests use this to see that a
  // placement was removed.
  std::optional<Value> value(const std::string& key, std::u16string_view name) const {
    const auto found = sim_.registry_value(platform::to_utf16(key), name);
    if (!found) return std::nullopt;
    return Value{found->type, found->data};
  }

  // Every key below the entry's class key and the two placements, with
  // every value the table names.
  void expect_entry(std::u16string_view display_name, std::u16string_view folder) const {
    EXPECT_EQ(value(kClass, u""), sz(display_name));
    EXPECT_EQ(value(kClass, u"System.IsPinnedToNameSpaceTree"), dword(1));
    // 66, 17 and 40 are the decimal forms of the code's 0x42, 0x11 and 0x28.
    EXPECT_EQ(value(kClass, u"SortOrderIndex"), dword(66));
    // The icon path is fixed here, so this helper fits only calls that pass this icon.
    EXPECT_EQ(value(kClass + "\\DefaultIcon", u""), sz(u"C:\\Quenzil\\quenzil.exe,0", platform::RegValueType::ExpandSz));
    EXPECT_EQ(value(kClass + "\\InProcServer32", u""),
              sz(u"%SystemRoot%\\system32\\shell32.dll", platform::RegValueType::ExpandSz));
    EXPECT_EQ(value(kClass + "\\InProcServer32", u"ThreadingModel"), sz(u"Both"));
    EXPECT_EQ(value(kClass + "\\Instance", u"CLSID"), sz(u"{0E5AAE11-A475-4c5b-AB00-C66DE400274E}"));
    EXPECT_EQ(value(kClass + "\\Instance\\InitPropertyBag", u"Attributes"), dword(17));
    EXPECT_EQ(value(kClass + "\\Instance\\InitPropertyBag", u"TargetFolderPath"),
              sz(folder, platform::RegValueType::ExpandSz));
    EXPECT_EQ(value(kClass + "\\ShellFolder", u"FolderValueFlags"), dword(40));
    EXPECT_EQ(value(kClass + "\\ShellFolder", u"Attributes"), dword(0xF080004D));
  }

  // The keys the entry owns that exist now.
  std::vector<std::string> entry_keys() const {
    std::vector<std::string> out;
    for (const std::u16string& key : sim_.registry_keys()) {
      const std::string text = platform::from_utf16_lossy(key);
      if (text.find(kExplorerEntryClsid) != std::string::npos) out.push_back(text);
    }
    return out;
  }
};

TEST_F(ExplorerEntryTest, EachPlacementLeavesTheClassKeysAndExactlyOneNameSpaceKey) {
  log::LogCapture capture;
  ASSERT_TRUE(register_explorer_entry(sim_, "Quenzil", "C:\\Users\\me\\Quenzil", "C:\\Quenzil\\quenzil.exe,0",
                                      ExplorerPlacement::PaneRoot));
  expect_entry(u"Quenzil", u"C:\\Users\\me\\Quenzil");
  EXPECT_EQ(value(kPaneRoot, u""), sz(u"Quenzil"));
  EXPECT_EQ(value(kThisPc, u""), std::nullopt);

  ASSERT_TRUE(register_explorer_entry(sim_, "Quenzil", "C:\\Users\\me\\Quenzil", "C:\\Quenzil\\quenzil.exe,0",
                                      ExplorerPlacement::ThisPc));
  expect_entry(u"Quenzil", u"C:\\Users\\me\\Quenzil");
  EXPECT_EQ(value(kThisPc, u""), sz(u"Quenzil"));
  EXPECT_EQ(value(kPaneRoot, u""), std::nullopt);
  const std::vector<std::string> keys = {kClass,
                                         kClass + "\\DefaultIcon",
                                         kClass + "\\InProcServer32",
                                         kClass + "\\Instance",
                                         kClass + "\\Instance\\InitPropertyBag",
                                         kClass + "\\ShellFolder",
                                         kThisPc};
  EXPECT_THAT(entry_keys(), UnorderedElementsAreArray(keys));

  // Registering twice gives what registering once gave.
  ASSERT_TRUE(register_explorer_entry(sim_, "Quenzil", "C:\\Users\\me\\Quenzil", "C:\\Quenzil\\quenzil.exe,0",
                                      ExplorerPlacement::ThisPc));
  EXPECT_THAT(entry_keys(), UnorderedElementsAreArray(keys));
  expect_entry(u"Quenzil", u"C:\\Users\\me\\Quenzil");
  // Trace: the first call deletes the absent ThisPc key and logs that. The second deletes the
  // existing PaneRoot key without a log. The third deletes the now-absent PaneRoot key and logs
  // again. Each call then logs its registration.
  EXPECT_THAT(capture.messages(kShellLog), ElementsAre("RegDeleteTreeW(" + kThisPc + ") returned WIN32_ERROR(2)",
                                                  "registered the Explorer entry for Quenzil at PaneRoot",
                                                  "registered the Explorer entry for Quenzil at ThisPc",
                                                  "RegDeleteTreeW(" + kPaneRoot + ") returned WIN32_ERROR(2)",
                                                  "registered the Explorer entry for Quenzil at ThisPc"));
}

TEST_F(ExplorerEntryTest, NonAsciiNamesAreStoredAsUtf16) {
  ASSERT_TRUE(register_explorer_entry(sim_, "Quenzil – Équipe", "C:\\Données", "", ExplorerPlacement::ThisPc));
  EXPECT_EQ(value(kClass, u""), sz(u"Quenzil – Équipe"));
  EXPECT_EQ(value(kThisPc, u""), sz(u"Quenzil – Équipe"));
  EXPECT_EQ(value(kClass + "\\Instance\\InitPropertyBag", u"TargetFolderPath"),
            sz(u"C:\\Données", platform::RegValueType::ExpandSz));
  // An empty icon still creates DefaultIcon, holding just the NUL unit as an expandable string.
  EXPECT_EQ(value(kClass + "\\DefaultIcon", u""), sz(u"", platform::RegValueType::ExpandSz));
}

TEST_F(ExplorerEntryTest, RemovingDeletesEverythingAndNeverFails) {
  ASSERT_TRUE(register_explorer_entry(sim_, "Quenzil", "C:\\Q", "", ExplorerPlacement::ThisPc));
  remove_explorer_entry(sim_);
  EXPECT_TRUE(entry_keys().empty());

  log::LogCapture capture;
  remove_explorer_entry(sim_);
  EXPECT_THAT(capture.messages(kShellLog), ElementsAre("RegDeleteTreeW(" + kThisPc + ") returned WIN32_ERROR(2)",
                                                  "RegDeleteTreeW(" + kPaneRoot + ") returned WIN32_ERROR(2)",
                                                  "RegDeleteTreeW(" + kClass + ") returned WIN32_ERROR(2)"));
  // The missing-key message is logged at Debug level, not as a warning.
  EXPECT_EQ(capture.lines().front().level, log::Level::Debug);
}

TEST_F(ExplorerEntryTest, TheFirstFailedWriteEndsTheRegistrationAndWhatWasWrittenStays) {
  testkit::RecordingPlatform recording(sim_);
  // The class key is the first key created, so failing it leaves no key that carries the class id.
  recording.fail_next("reg_create_key", 5);
  const auto no_class = register_explorer_entry(recording, "Quenzil", "C:\\Q", "", ExplorerPlacement::ThisPc);
  ASSERT_FALSE(no_class);
  EXPECT_EQ(base::format_error_chain(no_class.error()),
            "creating the CLSID key: RegCreateKeyExW(" + kClass + ") failed: WIN32_ERROR(5)");
  EXPECT_TRUE(entry_keys().empty());

  // The display name is the first value written; its message shows "(default)" for the unnamed
  // value.
  recording.fail_next("reg_set_value", 5);
  const auto no_name = register_explorer_entry(recording, "Quenzil", "C:\\Q", "", ExplorerPlacement::ThisPc);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(), "RegSetValueExW((default)) failed: WIN32_ERROR(5)");

  // The icon is the fourth value written.
  recording.fail_next("reg_set_value", 5, 3);
  const auto no_icon = register_explorer_entry(recording, "Quenzil", "C:\\Q", "", ExplorerPlacement::ThisPc);
  ASSERT_FALSE(no_icon);
  // The empty name in the message is DefaultIcon's unnamed value.
  EXPECT_EQ(no_icon.error().message(), "RegSetValueExW() failed: WIN32_ERROR(5)");
  EXPECT_EQ(value(kClass, u"SortOrderIndex"), dword(66));
  // DefaultIcon exists because its key is created before its value is set; the later subkeys are
  // never reached.
  EXPECT_THAT(entry_keys(), ElementsAre(kClass, kClass + "\\DefaultIcon"));
}

}  // namespace
}  // namespace quenzil::cfapi
