/*
 * Tests the scan and the visiting walk on real temporary folders: states for known, placeholder,
 * linked and unknown entries, which keys the known test is asked about, empty-folder reports, what
 * is skipped without being opened, the warning for a missing root, and that a root link is
 * followed. entry_text turns entries into "key State" strings for matching.
 */
#include "app/src/watcher/local_scan.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/src/sync_files/part_file_mark.h"
#include "base/file_system.h"
#include "base/log/log_capture.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::string entry_text(const LocalFileEntry& entry) {
  return entry.key + " " + local_file_state_name(entry.state);
}

std::vector<std::string> entry_text(const std::vector<LocalFileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry_text(entry));
  return out;
}

// Creates the parent folders, then a one-byte file, so tests can place files deep in a tree in one
// call.
void put(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(LocalScan, TellsKnownFilesPlaceholdersAndUnknownFilesApart) {
  testkit::TempDir dir;
  const fs::path root = dir.file("Sync");
  put(root / "Team" / "a.txt");
  put(root / "Team" / "sub" / "dir" / "b.txt");
  put(root / "Team" / "local-only.txt");
  put(root / "Team" / "placeholder.txt");
  put(dir.file("outside") / "secret.txt");
  // An empty folder yields nothing here, since scan_local_files passes no empty-folder visitor.
  fs::create_directories(root / "empty");
  // A known link to a folder outside the root: it must be listed as a placeholder and not entered,
  // so secret.txt never appears.
  fs::create_symlink(dir.file("outside"), root / "Team" / "linked-folder");
  // A link to a file whose key the server does not know stays Unknown although it is a link.
  fs::create_symlink(root / "Team" / "a.txt", root / "Team" / "unknown-link");

  // local-only.txt and unknown-link are left out so that they come back Unknown.
  const std::unordered_set<std::string> known = {"Team/a.txt", "Team/sub/dir/b.txt", "Team/placeholder.txt",
                                                 "Team/linked-folder"};
  // The placeholder test holds for placeholder.txt alone; a.txt, though known, stays an ordinary
  // file.
  const auto placeholders = [&](const fs::path& path) { return path == root / "Team" / "placeholder.txt"; };
  const auto entries = scan_local_files(base::posix_file_system(), root, known, placeholders);
  EXPECT_THAT(entry_text(entries),
              UnorderedElementsAre("Team/a.txt KnownFile", "Team/sub/dir/b.txt KnownFile",
                                   "Team/local-only.txt Unknown", "Team/placeholder.txt KnownPlaceholder",
                                   "Team/linked-folder KnownPlaceholder",  // listed, not entered
                                   "Team/unknown-link Unknown"));
  // Every path is the root as given joined with the key.
  for (const auto& entry : entries) EXPECT_EQ(entry.path, root / entry.key);

  // Without the on-demand service nothing but a link is a placeholder.
  EXPECT_THAT(entry_text(scan_local_files(base::posix_file_system(), root, {"Team/placeholder.txt"})),
              ::testing::Contains("Team/placeholder.txt KnownFile"));
}

TEST(LocalScan, AVisitIsAskedAboutEachFileOnceAndHandsOverWhatTheScanWouldList) {
  testkit::TempDir dir;
  const fs::path root = dir.file("Sync");
  put(root / "Team" / "a.txt");
  put(root / "Team" / "sub" / "b.txt");
  // .git is an ignored folder: never entered, so its config is never asked about.
  put(root / ".git" / "config");
  fs::create_symlink(root / "Team" / "a.txt", root / "Team" / "link");

  std::vector<std::string> asked;
  // Records each key asked and knows all but Team/sub/b.txt.
  const KnownKeyTest known = [&](const std::string& key) {
    asked.push_back(key);
    return key != "Team/sub/b.txt";
  };
  std::vector<std::string> visited;
  visit_local_files(base::posix_file_system(), root, known, {}, [&](LocalFileEntry& entry) {
    EXPECT_EQ(entry.path, root / entry.key);
    visited.push_back(entry_text(entry));
  });
  // Folders and ignored names are never asked about.
  EXPECT_THAT(asked, UnorderedElementsAre("Team/a.txt", "Team/sub/b.txt", "Team/link"));
  EXPECT_THAT(visited, UnorderedElementsAre("Team/a.txt KnownFile", "Team/sub/b.txt Unknown",
                                            "Team/link KnownPlaceholder"));
  // The set form gives the same states when its set holds exactly the keys the test above knew.
  const std::unordered_set<std::string> known_set = {"Team/a.txt", "Team/link"};
  EXPECT_THAT(entry_text(scan_local_files(base::posix_file_system(), root, known_set)),
              UnorderedElementsAre("Team/a.txt KnownFile", "Team/sub/b.txt Unknown", "Team/link KnownPlaceholder"));

  // Without a test nothing is known.
  visited.clear();
  // With no known test every state is Unknown, links included, since the link check sits under the
  // known check.
  visit_local_files(base::posix_file_system(), root, {}, {},
                    [&](LocalFileEntry& entry) { visited.push_back(entry_text(entry)); });
  EXPECT_THAT(visited, UnorderedElementsAre("Team/a.txt Unknown", "Team/sub/b.txt Unknown", "Team/link Unknown"));
}

TEST(LocalScan, EmptyFoldersAreHandedOverWhenAsked) {
  testkit::TempDir dir;
  const fs::path root = dir.file("Sync");
  put(root / "Team" / "full" / "a.txt");
  fs::create_directories(root / "Team" / "empty");
  fs::create_directories(root / "Team" / "nested" / "empty too");
  // A folder holding nothing but an ignored name counts as empty.
  put(root / "Team" / "only ignored" / ".DS_Store");
  // .hidden is itself an ignored name, so it is neither entered nor reported empty.
  fs::create_directories(root / "Team" / ".hidden");  // an ignored name is not entered

  std::vector<std::string> files;
  std::vector<std::string> empty;
  // Only Team/empty is known, so it alone is reported as kKnownFile; the other empty folders are
  // Unknown.
  visit_local_files(
      base::posix_file_system(), root, [](const std::string& key) { return key == "Team/empty"; }, {},
      [&](LocalFileEntry& entry) { files.push_back(entry_text(entry)); },
      [&](LocalFileEntry& entry) {
        EXPECT_EQ(entry.path, root / entry.key);
        empty.push_back(entry_text(entry));
      });
  // Team and nested are not reported: they hold folders, which count as something.
  EXPECT_THAT(files, ElementsAre("Team/full/a.txt Unknown"));
  EXPECT_THAT(empty, UnorderedElementsAre("Team/empty KnownFile", "Team/nested/empty too Unknown",
                                          "Team/only ignored Unknown"));
}

TEST(LocalScan, SkipsIgnoredNamesPartFilesAndSpecialFilesWithoutOpeningThem) {
  testkit::TempDir dir;
  const fs::path root = dir.file("Sync");
  put(root / ".git" / "config");
  // $RECYCLE.BIN matches in any case and is not entered, so old.txt is never listed.
  put(root / "$RECYCLE.BIN" / "old.txt");
  put(root / "~$budget.xlsx");
  put(root / ".report.docx.qztmp");
  put(root / "report.qzpart");
  // 11 is the length of "report.docx"; the mark makes this the client's part file.
  ASSERT_EQ(::setxattr((root / "report.qzpart").c_str(), kPartFileMarkAttribute, "report.docx", 11, 0), 0);
  // Same suffix, no mark: it must be listed as an ordinary unknown file.
  put(root / "users.qzpart");  // a user's own file of that name
  // A FIFO nobody writes: opening it would hang the scan.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  // Binding a Unix socket leaves a socket file in the root, which the scan must skip by its type.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "socket").string();
  // sun_path must hold the path and its terminating NUL, which the memcpy below copies.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Of everything made in the root, only the unmarked part file is listed.
  EXPECT_THAT(entry_text(scan_local_files(base::posix_file_system(), root, {})), ElementsAre("users.qzpart Unknown"));
  ::close(sock);
}

TEST(LocalScan, AFolderThatCannotBeListedIsAWarningAndNothingElse) {
  testkit::TempDir dir;
  log::LogCapture capture;
  // The known set plays no part when the root cannot be listed: no entries, one warning.
  EXPECT_THAT(scan_local_files(base::posix_file_system(), dir.file("missing"), {"a"}), IsEmpty());
  // The reason is the root cause's message, here the system's text for a missing file.
  EXPECT_THAT(capture.messages("quenzil_tauri_lib::local_files"),
              ElementsAre("could not scan " + dir.file("missing").string() + ": No such file or directory"));
}

TEST(LocalScan, ARootThatIsALinkIsFollowedOnce) {
  testkit::TempDir dir;
  put(dir.file("real") / "a.txt");
  // Sync is a link to real; the root alone is listed with links followed.
  fs::create_symlink(dir.file("real"), dir.file("Sync"));
  const auto entries = scan_local_files(base::posix_file_system(), dir.file("Sync"), {"a.txt"});
  ASSERT_THAT(entry_text(entries), ElementsAre("a.txt KnownFile"));
  // Paths keep the root's spelling through the link, not the real folder's.
  EXPECT_EQ(entries[0].path, dir.file("Sync") / "a.txt");
}

}  // namespace
}  // namespace quenzil::app
