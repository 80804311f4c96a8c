/*
 * Tests copy naming against a set of taken paths, the fallback to the seconds, the real file
 * system with a clock, the round trip from a copy's name to its original, and UTC day formatting.
 */
#include "app/src/sync_files/conflict_copy.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "base/files.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

TEST(ConflictedCopyPath, NamesTheCopyBesideTheFile) {
  struct Case { std::string_view name; std::string_view first; std::string_view second; };
  // "archive.tar.gz" is cut at its last dot only, so the tag goes before ".gz"; "file." keeps its
  // bare dot.
  const Case cases[] = {
      {"report.docx", "report (conflicted 2024-05-01).docx", "report (conflicted 2024-05-01) 2.docx"},
      {"archive.tar.gz", "archive.tar (conflicted 2024-05-01).gz",
       "archive.tar (conflicted 2024-05-01) 2.gz"},
      {".env", ".env (conflicted 2024-05-01)", ".env (conflicted 2024-05-01) 2"},
      {"Makefile", "Makefile (conflicted 2024-05-01)", "Makefile (conflicted 2024-05-01) 2"},
      {"file.", "file (conflicted 2024-05-01).", "file (conflicted 2024-05-01) 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const fs::path file = fs::path("/sync/Docs") / c.name;
    std::set<fs::path> taken;
    const auto is_taken = [&](const fs::path& p) { return taken.contains(p); };
    const fs::path first = conflicted_copy_path(file, "2024-05-01", 1714567890, is_taken);
    EXPECT_EQ(first, fs::path("/sync/Docs") / c.first);
    // With the first name taken, the next call moves on to number 2.
    taken.insert(first);
    EXPECT_EQ(conflicted_copy_path(file, "2024-05-01", 1714567890, is_taken),
              fs::path("/sync/Docs") / c.second);
  }
}

TEST(ConflictedCopyPath, FallsBackToTheUnixSecondsWhenEveryNumberIsTaken) {
  int asked = 0;
  const fs::path copy = conflicted_copy_path("notes.txt", "2024-05-01", 1714567890,
                                             [&](const fs::path&) { ++asked; return true; });
  EXPECT_EQ(copy, fs::path("notes (conflicted 2024-05-01) 1714567890.txt"));
  EXPECT_EQ(asked, 999);  // the plain name and 2..999, the fallback unchecked
}

TEST(ConflictedCopyPath, AsksTheFileSystemAndTheClock) {
  quenzil::testkit::TempDir dir;
  const fs::path file = dir.file("report.docx");
  // 2024-05-01T23:59:59.999Z
  const base::ManualClock clock(1714607999999);
  ASSERT_TRUE(base::write_file_atomically(base::posix_file_system(), dir.file("report (conflicted 2024-05-01).docx"), "x"));
  // A dangling link counts as taken: the copy would be written through it.
  fs::create_symlink(dir.file("missing-target"), dir.file("report (conflicted 2024-05-01) 2.docx"));
  // The plain name is a file and number 2 is a dangling link, so number 3 is the first free name.
  EXPECT_EQ(conflicted_copy_path(base::posix_file_system(), file, clock), dir.file("report (conflicted 2024-05-01) 3.docx"));
}

// The names this client gives copies lead back to their files; other names
// lead nowhere.
TEST(ConflictedCopyOriginalName, LeadsFromACopysNameToItsFile) {
  for (const std::string_view name : {"report.docx", "archive.tar.gz", ".env", "Makefile", "file.", "a (b).txt"}) {
    SCOPED_TRACE(std::string(name));
    for (const int taken : {0, 1, 1000}) {
      // free_from counts down, so the first `taken` candidates are taken: 0 gives the plain name,
      // 1 gives number 2, and 1000 uses up 2 to 999 and reaches the seconds.
      int free_from = taken;
      const fs::path copy = conflicted_copy_path(fs::path("/sync") / name, "2024-05-01", 1714567890,
                                                 [&](const fs::path&) { return free_from-- > 0; });
      // "a (b).txt" has parentheses of its own; the parse finds the last tag, so they stay in the
      // stem.
      EXPECT_EQ(conflicted_copy_original_name(copy.filename().string()), std::optional<std::string>(name))
          << copy;
    }
  }
  // Each name fails its own check: no tag, a word for the date, a one-digit month, an empty stem,
  // text after ")", and no ")" at all.
  for (const std::string_view other :
       {"report.docx", "report (conflicted copy).docx", "report (conflicted 2024-5-01).docx",
        " (conflicted 2024-05-01).txt", "report (conflicted 2024-05-01)x.docx", "report (conflicted 2024-05-01"}) {
    EXPECT_EQ(conflicted_copy_original_name(other), std::nullopt) << other;
  }
}

TEST(UtcDateText, FormatsTheUtcDay) {
  EXPECT_EQ(utc_date_text(0), "1970-01-01");
  // 1714521600000 is the midnight that starts 2024-05-01 and 1714607999999 is its last
  // millisecond; 1709164800000 falls on a leap day.
  EXPECT_EQ(utc_date_text(1714521600000), "2024-05-01");
  EXPECT_EQ(utc_date_text(1714607999999), "2024-05-01");
  EXPECT_EQ(utc_date_text(1709164800000), "2024-02-29");
}

}  // namespace
}  // namespace quenzil::app
