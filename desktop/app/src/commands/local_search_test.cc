/*
 * Checks the local search on a real temporary folder. The fixture stores an account whose sync
 * root is a folder in a temporary directory, creates files below it with their parent folders, and
 * reads back either the hits' relative paths or whole hits. The cases cover pre-order name
 * matching, the root as a hit, the 20-hit limit, links, the modification time text, blank queries,
 * missing or relative folders, and full Unicode lower-casing.
 */
#include "app/src/commands/local_search.h"

#include <sys/stat.h>
#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/app_state/test_app_state.h"
#include "testing/temp_dir.h"

namespace quenzil::app {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class LocalSearchTest : public ::testing::Test {
 protected:
  // The sync root folder itself is only created when a file is added below it.
  LocalSearchTest() {
    AuthConfig config;
    config.bearer_token = "t";
    config.sync_root = root_;
    state_.auth_config->set(config);
  }
  // The default content is one byte, so size checks expect 1.
  void file(const std::string& relative, std::string_view content = "x") {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }
  std::vector<std::string> found(std::string_view query) {
    std::vector<std::string> out;
    for (const LocalFileHit& hit : search_local_files(state_, query)) out.push_back(hit.relative_path);
    return out;
  }

  quenzil::testkit::TempDir dir_;
  fs::path root_ = dir_.file("My Quenzil");
  quenzil::testkit::TempDir data_;
  AppState state_ = testkit::test_app_state(std::make_shared<base::ManualClock>(1'000), data_.path());
};

// REPORTS is a hit by its own name but sub is not; Reports-2024 is a hit but its notes.txt is not.
// With a leading blank, only names that have a blank before "report" match.
TEST_F(LocalSearchTest, MatchesNamesNotFoldersInPreOrder) {
  file("Q1 Report.docx");
  fs::create_directories(root_ / "REPORTS" / "sub");
  file("REPORTS/sub/annual report.pdf");
  file("Reports-2024/notes.txt");
  file("b/report.docx");
  EXPECT_THAT(found("report"), ElementsAre("Q1 Report.docx", "REPORTS", "REPORTS/sub/annual report.pdf",
                                           "Reports-2024", "b/report.docx"));
  // The untrimmed query: the blank stays part of it.
  EXPECT_THAT(found(" report"), ElementsAre("Q1 Report.docx", "REPORTS/sub/annual report.pdf"));
}

TEST_F(LocalSearchTest, TheRootItselfCanBeTheFirstHit) {
  file("quenzil notes.txt", "hello");
  // The capital letters still match the root folder's name, so the root comes first with an empty
  // relative path, followed by the file with its 5 bytes.
  const auto hits = search_local_files(state_, "QUENZIL");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].file_name, "My Quenzil");
  EXPECT_EQ(hits[0].relative_path, "");
  EXPECT_TRUE(hits[0].is_dir);
  EXPECT_EQ(hits[1].file_name, "quenzil notes.txt");
  EXPECT_EQ(hits[1].size_bytes, 5u);
  EXPECT_FALSE(hits[1].is_dir);
}

TEST_F(LocalSearchTest, StopsAtTwentyHits) {
  // Files 100 to 124 all match; the hits are the first 20 in walk order, 100 to 119.
  for (int i = 0; i < 25; ++i) file("match-" + std::to_string(100 + i) + ".txt");
  const auto hits = search_local_files(state_, "match");
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits.front().file_name, "match-100.txt");
  EXPECT_EQ(hits.back().file_name, "match-119.txt");
}

TEST_F(LocalSearchTest, LinksAreReportedButNeverEntered) {
  quenzil::testkit::TempDir outside;
  std::ofstream(outside.file("linked-secret.txt")) << "x";
  fs::create_directories(root_);
  // The hit is read without following the link, so is_dir is false, and the file in the outside
  // folder is never reached.
  fs::create_directory_symlink(outside.path(), root_ / "linked");
  const auto hits = search_local_files(state_, "linked");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].relative_path, "linked");
  EXPECT_FALSE(hits[0].is_dir);
}

TEST_F(LocalSearchTest, ModificationTimesAreWholeSecondsAndEmptyBefore1970) {
  file("new.txt");
  file("old.txt");
  const timespec new_time[2] = {{0, 0}, {1'741'064'767, 999'000'000}};
  // -5 seconds lies before 1970, so its text is empty; the other time's fraction of a second is
  // dropped.
  const timespec old_time[2] = {{0, 0}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "new.txt").c_str(), new_time, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "old.txt").c_str(), old_time, 0), 0);
  const auto hits = search_local_files(state_, ".txt");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(local_file_hits_json(hits).dump(),
            R"([{"fileName":"new.txt","relativePath":"new.txt","sizeBytes":1,)"
            R"("modifiedAt":"2025-03-04T05:06:07+00:00","isDir":false},)"
            R"({"fileName":"old.txt","relativePath":"old.txt","sizeBytes":1,"modifiedAt":"","isDir":false}])");
}

TEST_F(LocalSearchTest, NothingIsSearchedForBlankQueriesOrWithoutAFolder) {
  file("a b.txt");
  EXPECT_TRUE(found("   ").empty());
  EXPECT_TRUE(found("").empty());
  EXPECT_THAT(found("\xc3\x84"), ElementsAre());  // Ä: no name holds it
  // With the root folder gone, its info cannot be read, so nothing is found.
  fs::remove_all(root_);
  EXPECT_TRUE(found("a").empty());
  AuthConfig relative = *state_.auth_config->get();
  // A relative sync root is turned away before any walk.
  relative.sync_root = "relative";
  state_.auth_config->set(relative);
  EXPECT_TRUE(found("a").empty());
  state_.auth_config->set(std::nullopt);
  EXPECT_TRUE(found("a").empty());
}

// Upper- and lower-case forms of the query both find the same name.
TEST_F(LocalSearchTest, UnicodeNamesAreLowerCasedFully) {
  file("\xc3\x84PFEL.txt");  // ÄPFEL
  EXPECT_THAT(found("\xc3\xa4pfel"), ElementsAre("\xc3\x84PFEL.txt"));
  EXPECT_THAT(found("\xc3\x84PFEL"), ElementsAre("\xc3\x84PFEL.txt"));
}

}  // namespace
}  // namespace quenzil::app
