/*
 * Tests the placement rules against an item index seeded through the on-demand fixture, and tests
 * the error-text helpers on literal strings. seed puts a record at an index path, so the seeded
 * paths also form the tree that check_placement and resolve_parent_folder_item read. Each table
 * runs one case at a time, with SCOPED_TRACE naming the case that fails.
 */
#include "app/src/ondemand/placement_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/ondemand/ondemand_test_fixture.h"

namespace quenzil::app {
namespace {

class PlacementRulesTest : public testkit::OnDemandTest {};

// Pins the fixed texts word for word, because placement_error_message finds them by exact
// substring and a changed text would no longer be recognised.
TEST_F(PlacementRulesTest, TheFixedTextsAreTheServersOwn) {
  EXPECT_EQ(kTopLevelText,
            "Only workspaces can be at the top level of Quenzil. Move it into a folder inside a workspace.");
  EXPECT_EQ(kWorkspaceFileText, "Files must be uploaded into a folder, not directly into a workspace");
  EXPECT_EQ(kHasSubfoldersText,
            "This folder already contains subfolders. Upload the file into one of the existing "
            "subfolders, or create a new subfolder to upload into.");
  EXPECT_EQ(kHasFilesText,
            "This folder already contains files. Create the subfolder one level up (in the parent "
            "folder) instead \xE2\x80\x94 a folder cannot contain both files and subfolders.");
  EXPECT_EQ(could_not_match_text("Space/X"),
            "Quenzil could not match Space/X to a synced server folder. Wait for the folder to "
            "appear from the server, then retry.");
}

TEST_F(PlacementRulesTest, ChecksWhatAFolderMayHoldBeforeACreation) {
  seed("Space", record("space", "folder:s"));
  seed("Space/top.txt", record("top", "r1"));
  seed("Space/Files", record("files", "folder:f"));
  seed("Space/Files/a.txt", record("a", "r2"));
  seed("Space/Nest", record("nest", "folder:n"));
  seed("Space/Nest/sub/x.txt", record("x", "r3"));  // "sub" is known only from below
  seed("Space/Empty", record("empty", "folder:e"));

  struct Case {
    const char* parent;
    bool is_folder;
    std::optional<std::string_view> want;
  };
  // "space" is top level, so it refuses a file but not a folder, even beside top.txt. "files"
  // holds a file, so it refuses a folder. "nest" counts "sub", known only from a deeper path, as a
  // subfolder. "empty" takes either kind. An unknown id or a file id gives nothing.
  const Case cases[] = {
      {"space", false, kWorkspaceFileText},
      {"space", true, std::nullopt},  // even beside files
      {"files", false, std::nullopt},
      {"files", true, kHasFilesText},
      {"nest", false, kHasSubfoldersText},
      {"nest", true, std::nullopt},
      {"empty", false, std::nullopt},
      {"empty", true, std::nullopt},
      {"unknown", false, std::nullopt},
      {"a", true, std::nullopt},  // a file as parent is the server's to refuse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + (c.is_folder ? " folder" : " file"));
    EXPECT_EQ(check_placement(state_, c.parent, c.is_folder), c.want);
  }
}

TEST_F(PlacementRulesTest, ResolvesAParentOnlyToAFolderWithARecordOfItsOwn) {
  seed("Space", record("space", "folder:s"));
  seed("Space/Docs", record("docs", "folder:d"));
  seed("Space/a:b", record("colon", "folder:c"));
  seed("Space/Docs/f.txt", record("f", "r1"));
  seed("Space/Made/up.txt", record("up", "r2"));

  struct Case {
    const char* path;
    std::optional<std::string> want;  // the id, or none for the refusal below
    std::string refusal;
  };
  // Leading separators and backslashes are accepted, and "Space/a_b" finds the folder stored as
  // "a:b". Separators alone give the top-level text. "Space/Made" exists only as the parent of
  // up.txt, with no record of its own, and f.txt is a file, so both fail with the could-not-match
  // text naming the path exactly as given.
  const Case cases[] = {
      {"Space/Docs", "docs", ""},
      {"Space\\Docs", "docs", ""},
      {"/Space/Docs", "docs", ""},
      {"Space/a_b", "colon", ""},  // the name on disk finds the server's
      {"Space", "space", ""},
      {"", std::nullopt, std::string(kTopLevelText)},
      {"/", std::nullopt, std::string(kTopLevelText)},
      {"\\/", std::nullopt, std::string(kTopLevelText)},
      {"Space/New Folder", std::nullopt, could_not_match_text("Space/New Folder")},
      {"Space/Made", std::nullopt, could_not_match_text("Space/Made")},
      {"Space/Docs/f.txt", std::nullopt, could_not_match_text("Space/Docs/f.txt")},
      {"/Space/Nope/", std::nullopt, could_not_match_text("/Space/Nope/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = resolve_parent_folder_item(state_, c.path);
    if (c.want) {
      ASSERT_TRUE(resolved) << resolved.error().message();
      EXPECT_EQ(*resolved, *c.want);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message(), c.refusal);
    }
  }
}

TEST(PlacementErrorMessage, FindsWhatTheUserCanActOn) {
  const std::string refused =
      "create_folder failed: status: FailedPrecondition, message: \"Name \\\"x\\\" is taken\", "
      "details: [], metadata: {}";
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // The cases cover each branch. The status message comes back with its quotes unescaped, and a
  // message with no cut marker is read to the end. Expected-revision and empty messages give
  // nothing. Fixed texts are cut from their surroundings, and the text listed first wins over the
  // text placed first. A fixed text is still found under a NotFound status, and both sentence
  // starts are kept to the end.
  const Case cases[] = {
      {refused, "Name \"x\" is taken"},
      {"status: FailedPrecondition, message: \"no cut marker", "no cut marker"},
      {"upload failed: status: FailedPrecondition, message: \"expected_revision r1 is stale\", details: []",
       std::nullopt},
      {"status: FailedPrecondition, message: \"\", details: []", std::nullopt},
      {"create_folder failed: " + std::string(kTopLevelText), std::string(kTopLevelText)},
      {"x " + std::string(kHasFilesText) + " y", std::string(kHasFilesText)},
      {std::string(kHasSubfoldersText) + std::string(kWorkspaceFileText), std::string(kWorkspaceFileText)},
      {"move failed: " + could_not_match_text("Space/X"), could_not_match_text("Space/X")},
      {"failed to enqueue: " + *name_refusal("a|b"), *name_refusal("a|b")},
      {"status: NotFound, message: \"" + std::string(kTopLevelText) + "\"", std::string(kTopLevelText)},
      {"connection refused", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(placement_error_message(c.text), c.want);
  }
}

// A refusal the server explained shows in its words; anything else, the
// reason of a refusal made here too, stays as it is.
TEST(ShownFailureText, GivesTheServersWordsForARefusalItExplained) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The expected-revision case stays whole because placement_error_message returns nothing for it,
  // so shown_failure_text falls back to the full text.
  const Case cases[] = {
      {"status: FailedPrecondition, message: \"big.bin is too large: a file may hold at most 10 bytes\", "
       "details: [], metadata: {}",
       "big.bin is too large: a file may hold at most 10 bytes"},
      {"upload failed: status: FailedPrecondition, message: \"expected_revision r1 is stale\", details: []",
       "upload failed: status: FailedPrecondition, message: \"expected_revision r1 is stale\", details: []"},
      {"status: PermissionDenied, message: \"read-only\", details: [], metadata: {}",
       "status: PermissionDenied, message: \"read-only\", details: [], metadata: {}"},
      {"Team/top.txt: " + std::string(kWorkspaceFileText), "Team/top.txt: " + std::string(kWorkspaceFileText)},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown_failure_text(c.text), c.want);
  }
}

TEST(NameRefusal, SaysWhyANameCannotGoToTheServer) {
  struct Case {
    std::string name;
    std::optional<std::string> want;
  };
  // A space before the extension is allowed; only a trailing dot or space is refused. The device
  // name is caught ahead of the extension and quoted as written, "con". Bytes that are not UTF-8
  // appear as replacement characters.
  const Case cases[] = {
      {"plain.txt", std::nullopt},
      {"caf\u00e9 .md", std::nullopt},
      {"back\\slash.txt",
       "Quenzil cannot sync \"back\\slash.txt\": its name holds \"\\\", which Windows does not allow in names. "
       "Rename it to sync it."},
      {"a?b", "Quenzil cannot sync \"a?b\": its name holds \"?\", which Windows does not allow in names. Rename it "
              "to sync it."},
      {"bell\x07", "Quenzil cannot sync \"bell\x07\": its name holds a control character, which Windows does not "
                   "allow in names. Rename it to sync it."},
      {"notes.", "Quenzil cannot sync \"notes.\": its name ends in a dot or a space, which Windows does not allow. "
                 "Rename it to sync it."},
      {"con.txt", "Quenzil cannot sync \"con.txt\": \"con\" is a device name on Windows. Rename it to sync it."},
      {"r\xE9sum\xE9", "Quenzil cannot sync \"r\uFFFDsum\uFFFD\": its name is not valid UTF-8 text. Rename it to "
                       "sync it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_refusal(c.name), c.want);
  }
}

}  // namespace
}  // namespace quenzil::app
