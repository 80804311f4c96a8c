/*
 * Tests seeding from JSON: a full seed checked item by item, a table of bad seeds each matched to
 * a fragment of its error chain, and loading from a file, a missing one included.
 */
#include "testing/seed_file.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quenzil::testkit {
namespace {

// Mixes ids given and left to the model, a leading '/', a folder under an earlier folder, a file
// with no content, and a read-only space whose contents must come out read-only.
constexpr const char* kSeed = R"({
  "spaces": [ {"name": "Team", "id": "space-team"},
              {"name": "Archive", "read_only": true} ],
  "folders": [ {"path": "Team/Docs", "id": "docs"},
               {"path": "/Team/Docs/Old"},
               {"path": "Archive/2023"} ],
  "files": [ {"path": "Team/Docs/a.txt", "content": "hello\n", "mime_type": "text/plain", "id": "a"},
             {"path": "Team/empty.bin"},
             {"path": "Archive/2023/report.pdf", "content": "%PDF"} ],
  "selected_spaces": ["space-team"]
})";

TEST(LoadSeed, BuildsTheDriveItDescribes) {
  base::ManualClock clock(0);
  DriveModel model(clock);
  auto loaded = load_seed(model, kSeed);
  ASSERT_TRUE(loaded) << base::format_error_chain(loaded.error());

  auto a = model.get_item("a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "/Team/Docs/a.txt");
  EXPECT_EQ(a->parent_item_id, "docs");
  EXPECT_EQ(a->space_id, "space-team");
  EXPECT_EQ(a->mime_type, "text/plain");
  // size_bytes counts the content's bytes: "hello\n" is 6.
  EXPECT_EQ(a->size_bytes, 6);
  EXPECT_EQ(model.content("a"), "hello\n");
  EXPECT_TRUE(model.item_at_path("/Team/Docs/Old"));
  EXPECT_EQ(model.item_at_path("/Team/empty.bin")->mime_type, "application/octet-stream");

  auto report = model.item_at_path("/Archive/2023/report.pdf");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->read_only);  // below a read-only space
  // Two spaces exist, but only the listed one is selected.
  ASSERT_EQ(model.selected_spaces().size(), 1u);
  EXPECT_EQ(model.selected_spaces()[0].item_id, "space-team");
}

TEST(LoadSeed, RefusesWhatItCannotBuild) {
  struct Case {
    const char* seed;
    const char* error;
  };
  // Each fragment is searched in the whole formatted chain, so it may come from the loader's own
  // text or from DriveModel's error, as for the duplicate space and the unknown selection.
  const Case cases[] = {
      {"{", "not valid JSON"},
      {R"({"space": []})", "unknown key \"space\""},
      {R"({"spaces": [{"nam": "x"}]})", "unknown key \"nam\""},
      {R"({"spaces": [{}]})", "needs \"name\""},
      {R"({"spaces": [{"name": 3}]})", "\"name\" must be a string"},
      {R"({"spaces": {}})", "\"spaces\" must be a list"},
      {R"({"folders": [{"path": "Nowhere/x"}]})", "no folder \"/Nowhere\""},
      {R"({"files": [{"path": "top.txt"}]})", "does not start with a space's name"},
      {R"({"spaces": [{"name": "A"}, {"name": "A"}]})", "a space with this name exists: A"},
      {R"({"spaces": [{"name": "A", "read_only": "yes"}]})", "true or false"},
      {R"({"selected_spaces": ["nope"]})", "space not found: nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    // A fresh model per case, so no case sees items another case made.
    base::ManualClock clock(0);
    DriveModel model(clock);
    auto loaded = load_seed(model, c.seed);
    ASSERT_FALSE(loaded);
    EXPECT_THAT(base::format_error_chain(loaded.error()), ::testing::HasSubstr(c.error));
  }
}

TEST(LoadSeedFile, ReadsTheFileAndNamesItInErrors) {
  TempDir temp;
  const std::filesystem::path dir = temp.path();
  const auto path = dir / "seed.json";
  std::ofstream(path) << kSeed;
  base::ManualClock clock(0);
  DriveModel model(clock);
  ASSERT_TRUE(load_seed_file(model, path));
  // Two spaces show the whole seed in the file was built.
  EXPECT_EQ(model.spaces().size(), 2u);

  // The same model is reused; reading fails before load_seed runs, so the model is not touched.
  auto missing = load_seed_file(model, dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("missing.json"));
}

}  // namespace
}  // namespace quenzil::testkit
