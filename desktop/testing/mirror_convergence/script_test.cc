/*
 * Checks that the script text round-trips: every operation written by format_script reads back the
 * same through parse_script, comments and blank lines are passed over, and an unreadable line is
 * refused with its line number. It also checks that a mix text parses, prints and parses back to
 * the same mix, and that two generators made with one seed and mix give the same burst. That burst
 * must keep to the placement rules: new files only in D folders, every path inside the space.
 */
#include "testing/mirror_convergence/script.h"

#include <gtest/gtest.h>

#include "testing/mirror_convergence/generator.h"

namespace quenzil::testkit::mirror {
namespace {

// The list holds every OpKind at least once, and paths that need quoting: blanks, escaped quotes
// and backslashes, and a quoted name beginning with "#" that must not be read as a comment.
TEST(MirrorScript, EveryOperationReadsBackAsItWasWritten) {
  const std::vector<Op> ops = {
      {.kind = OpKind::kCreate, .side = Side::kA, .path = "Team/D1/f3.txt", .version = 7, .size = 120},
      {.kind = OpKind::kEdit, .side = Side::kB, .path = "Team/D1/f3.txt", .version = 8, .size = 64,
       .mode = EditMode::kReplace},
      {.kind = OpKind::kEdit, .side = Side::kServer, .path = "Team/D1/f3.txt", .version = 9, .size = 1,
       .mode = EditMode::kInPlace},
      {.kind = OpKind::kAppend, .side = Side::kServer, .path = "Team/D1/f3.txt", .version = 10},
      {.kind = OpKind::kTruncate, .side = Side::kA, .path = "Team/D1/f3.txt", .size = 40},
      {.kind = OpKind::kMove, .side = Side::kA, .path = "Team/D1", .to = "Team/C0/D1"},
      {.kind = OpKind::kMove, .side = Side::kB, .path = "Team/D0/s0 (conflicted 2026-12-16).txt",
       .to = "Team/D0/#odd \"name\" \\ here.txt"},
      {.kind = OpKind::kAppend, .side = Side::kA, .path = "Team/D0/a b.txt", .version = 11},
      {.kind = OpKind::kDelete, .side = Side::kB, .path = "Team/D2"},
      {.kind = OpKind::kMkdir, .side = Side::kA, .path = "Team/D7"},
      {.kind = OpKind::kRmdir, .side = Side::kServer, .path = "Team/D7"},
      {.kind = OpKind::kStop, .side = Side::kA},
      {.kind = OpKind::kStart, .side = Side::kA},
      {.kind = OpKind::kKill, .side = Side::kB},
      {.kind = OpKind::kTick, .side = Side::kB},
      {.kind = OpKind::kSettle},
  };
  const std::string text = format_script(ops);
  // The comment-only line and the empty line give no operation, and the trailing comment is cut
  // from its settle, so exactly one settle is expected on top of the written operations.
  auto parsed = parse_script(text + "# a comment line\n\nsettle  # with a comment after it\n");
  ASSERT_TRUE(parsed) << base::format_error_chain(parsed.error());
  std::vector<Op> want = ops;
  want.push_back(Op{.kind = OpKind::kSettle});
  EXPECT_EQ(*parsed, want);
}

TEST(MirrorScript, ALineItCannotReadIsRefusedWithItsNumber) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"settle\nfly A x\n", "line 2: unknown operation: fly"},
      {"create A Team/D1/a 7\n", "line 1: create takes 4 word(s): create A Team/D1/a 7"},
      {"create C Team/D1/a 7 1\n", "line 1: not a side (A, B or S): C"},
      {"edit A Team/D1/a 7 1 sideways\n", "line 1: an edit is inplace or replace: edit A Team/D1/a 7 1 sideways"},
      {"truncate A Team/D1/a x\n", "line 1: not a number: x"},
      {"delete A \"Team/D1/a b\n", "line 1: a quote is not closed: delete A \"Team/D1/a b"},
      {"delete A \"Team/D1/a\"b\n", "line 1: a quoted word runs on: delete A \"Team/D1/a\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_script(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(base::format_error_chain(parsed.error()), c.error);
  }
}

TEST(MirrorMix, WordsTurnPartsOnAndOffAndReadBack) {
  // "ci" is a base set of parts, "truncates" turns one on, "-ticks" turns one off, and "ops=9"
  // sets the operations per burst.
  auto mix = parse_mix("ci,truncates,-ticks,ops=9");
  ASSERT_TRUE(mix);
  EXPECT_TRUE(mix->truncates);
  EXPECT_TRUE(mix->folder_moves) << "in what CI runs";
  EXPECT_FALSE(mix->ticks);
  EXPECT_EQ(mix->ops_per_burst, 9u);
  // mix_text must give a text that parse_mix reads back to an equal mix.
  auto again = parse_mix(mix_text(*mix));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *mix);
  auto full = parse_mix("full");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->kills && full->concurrent && full->folder_moves);
  auto unknown = parse_mix("ci,teleports");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown part of the mix: teleports");
}

// Kills and restarts are left out of the mix for this check; the burst must end in a settle.
TEST(MirrorGenerator, ASeedGivesTheSameBurstsAndKeepsToThePlacementRules) {
  Tree settled;
  settled.folders = {"Team", "Team/D0", "Team/C0", "Team/C0/D3"};
  settled.files = {{"Team/D0/s0.txt", "x"}, {"Team/C0/D3/s1.txt", "y"}};
  auto mix = parse_mix("full,-kills,-restarts,ops=40");
  ASSERT_TRUE(mix);
  Generator one(42, *mix);
  Generator two(42, *mix);
  const std::vector<Op> burst = one.burst(settled);
  EXPECT_EQ(burst, two.burst(settled));
  ASSERT_FALSE(burst.empty());
  EXPECT_EQ(burst.back().kind, OpKind::kSettle);
  for (const Op& op : burst) {
    SCOPED_TRACE(format_op(op));
    if (op.kind == OpKind::kCreate) {
      // Files only in D folders.
      const std::string folder = op.path.substr(0, op.path.rfind('/'));
      const std::string name = folder.substr(folder.rfind('/') + 1);
      EXPECT_TRUE(name.front() == 'D' || name.front() == 'd');
    }
    // Settle and the client controls have empty paths and are not checked here.
    if (!op.path.empty()) EXPECT_TRUE(op.path.starts_with("Team/")) << "outside the space";
    if (!op.to.empty()) EXPECT_TRUE(op.to.starts_with("Team/")) << "outside the space";
  }
}

}  // namespace
}  // namespace quenzil::testkit::mirror
