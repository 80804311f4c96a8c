#include "testing/mirror_convergence/ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenzil::testkit::mirror {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(ConflictMarks, EveryKindOfConflictedCopyNameLeadsBackToItsFile) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"f.txt", "f.txt"},
      {"f (conflicted copy).txt", "f.txt"},
      {"f (conflicted copy 2).txt", "f.txt"},
      {"f (conflicted 2024-05-01).txt", "f.txt"},
      {"f (conflicted 2024-05-01) 3.txt", "f.txt"},
      {"f (conflicted copy) (conflicted 2024-05-01).txt", "f.txt"},
      {"notes (conflicted copy)", "notes"},
      {".env (conflicted copy)", ".env"},
      {"f (draft).txt", "f (draft).txt"},
      {"f 2.txt", "f 2.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_conflict_marks(c.name), c.want);
    EXPECT_EQ(is_conflicted_copy_name(c.name), c.want != c.name);
  }
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger_.seed(Tree{.files = {{"Team/D0/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}}, .folders = {}});
    ledger_.next_burst();
  }
  Tree tree(std::map<std::string, std::string> files) { return Tree{.files = std::move(files), .folders = {}}; }

  VersionLedger ledger_;
};

TEST_F(LedgerTest, AnUnchangedTreeIsFine) {
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
}

TEST_F(LedgerTest, AVersionNoUserTookAwayMustStay) {
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}})),
              ElementsAre(HasSubstr("written by S at Team/D0/b.txt in burst 0) is lost")));
}

TEST_F(LedgerTest, AnEditReplacesAndAConflictedCopyKeepsTheOther) {
  ASSERT_TRUE(ledger_.destroyed("a1", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a2", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a3", Side::kServer, "Team/D0/a.txt"));
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a3"},
                                  {"Team/D0/a (conflicted 2024-05-01).txt", "a2"},
                                  {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
}

// A user edits a conflicted copy: that version stays at the copy's name,
// or is kept as a copy of it.
TEST_F(LedgerTest, AVersionWrittenToAConflictedCopyMayStayThere) {
  ASSERT_TRUE(ledger_.written("c1", Side::kServer, "Team/D0/a (conflicted 2024-05-01).txt"));
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"},
                                  {"Team/D0/a (conflicted 2024-05-01).txt", "c1"},
                                  {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"},
                                  {"Team/D0/a (conflicted 2024-05-01) (conflicted copy).txt", "c1"},
                                  {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D9/a.txt", "c1"}, {"Team/D0/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D9/a.txt, where no move of the users took it")));
}

TEST_F(LedgerTest, BytesNoUserWroteADuplicateAndADeleteUndoneAreEachFound) {
  ASSERT_TRUE(ledger_.destroyed("b1", Side::kA, "Team/D0/b.txt"));
  EXPECT_FALSE(ledger_.destroyed("zz", Side::kA, "Team/D0/z.txt")) << "no user wrote these bytes";
  const auto problems = ledger_.check(
      tree({{"Team/D0/a.txt", "a1"}, {"Team/D0/a2.txt", "a1"}, {"Team/D0/b.txt", "b1"}, {"Team/D0/c.txt", "??"}}));
  EXPECT_THAT(problems, ElementsAre(HasSubstr("is at Team/D0/a.txt and again at Team/D0/a2.txt"),
                                    HasSubstr("is back at Team/D0/b.txt, though A took it away in burst 1"),
                                    HasSubstr("Team/D0/c.txt holds 2 bytes that no user wrote")));
}

TEST_F(LedgerTest, MovesOfAFileOrItsFolderTakeItWhereItMayBe) {
  ledger_.moved(Side::kA, "Team/D0", "Team/C0/D0");
  ledger_.moved(Side::kB, "Team/C0/D0/a.txt", "Team/C0/D0/x.txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/C0/D0/x.txt", "a1"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D9/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D9/a.txt, where no move of the users took it")));
}

// A user moves a folder onto a name a colleague just took: the folder, its
// files in it, is kept under a conflicted-copy name of the new one; never
// under one of another name.
TEST_F(LedgerTest, AFolderMovedOntoATakenNameMayBeKeptAsAConflictedCopy) {
  ledger_.moved(Side::kB, "Team/D0", "Team/D3");
  EXPECT_THAT(ledger_.check(tree({{"Team/D3 (conflicted 2024-05-01)/a.txt", "a1"},
                                  {"Team/D3 (conflicted 2024-05-01)/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D9 (conflicted 2024-05-01)/a.txt", "a1"}, {"Team/D3/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D9 (conflicted 2024-05-01)/a.txt, where no move of the users took it")));
  // A move in the folder's copy moves what it holds.
  ledger_.next_burst();
  ledger_.moved(Side::kA, "Team/D3 (conflicted 2024-05-01)/a.txt", "Team/D3 (conflicted 2024-05-01)/x.txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/D3 (conflicted 2024-05-01)/x.txt", "a1"},
                                  {"Team/D3 (conflicted 2024-05-01)/b.txt", "b1"}})),
              IsEmpty());
}

// A user renames or moves the conflicted copy a conflict left: the version
// kept there goes along, and only there.
TEST_F(LedgerTest, AMoveOfAConflictedCopyTakesItsVersionAlong) {
  ASSERT_TRUE(ledger_.destroyed("a1", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a2", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a3", Side::kServer, "Team/D0/a.txt"));
  ledger_.next_burst();
  ledger_.moved(Side::kB, "Team/D0/a (conflicted copy).txt", "Team/D1/kept.txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a3"}, {"Team/D1/kept.txt", "a2"}, {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a3"}, {"Team/D1/other.txt", "a2"}, {"Team/D0/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D1/other.txt, where no move of the users took it")));
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a3"}, {"Team/D1/kept.txt", "a2"}, {"Team/D1/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D1/b.txt, where no move of the users took it")));
}

// A user edits a file a colleague moved to another folder meanwhile: the
// edit is kept as a conflicted copy beside where the server has the file,
// named after the file as the writer knew it. A user who then moves that
// copy takes the version along.
TEST_F(LedgerTest, AMoveOfAConflictedCopyKeptBesideWhereTheFileWentTakesItsVersionAlong) {
  ledger_.moved(Side::kServer, "Team/D0/a.txt", "Team/D1/f.txt");
  ASSERT_TRUE(ledger_.written("a2", Side::kA, "Team/D0/a.txt"));
  const std::string copy = "Team/D1/a (conflicted 2024-05-01).txt";
  EXPECT_THAT(ledger_.check(tree({{copy, "a2"}, {"Team/D1/f.txt", "a1"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
  ledger_.next_burst();
  ledger_.moved(Side::kB, copy, "Team/D1/kept.txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/D1/kept.txt", "a2"}, {"Team/D1/f.txt", "a1"}, {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D1/other.txt", "a2"}, {"Team/D1/f.txt", "a1"}, {"Team/D0/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D1/other.txt, where no move of the users took it")));
}

// A user edits a conflicted copy, that version is kept as a copy of the
// copy, and a user then moves the second copy: the version goes along. A
// move of another copy of the file takes it nowhere.
TEST_F(LedgerTest, AMoveOfACopyOfAConflictedCopyTakesTheVersionWrittenToTheFirstCopy) {
  ASSERT_TRUE(ledger_.written("c1", Side::kA, "Team/D0/a (conflicted copy).txt"));
  ASSERT_TRUE(ledger_.written("c2", Side::kServer, "Team/D0/a (conflicted copy).txt"));
  ledger_.next_burst();
  ledger_.moved(Side::kB, "Team/D0/a (conflicted copy) (conflicted copy).txt", "Team/D1/kept.txt");
  ledger_.moved(Side::kB, "Team/D0/a (conflicted copy 2).txt", "Team/D1/other.txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"},
                                  {"Team/D0/a (conflicted copy).txt", "c2"},
                                  {"Team/D1/kept.txt", "c1"},
                                  {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"},
                                  {"Team/D0/a (conflicted copy).txt", "c2"},
                                  {"Team/D1/other.txt", "c1"},
                                  {"Team/D0/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D1/other.txt, where no move of the users took it")));
}

// Two sides rename one folder in a burst, and a colleague then moves a
// file into it by the name the colleague gave it: the server renames the
// folder by its id, so the file may end under the other side's name.
// Whichever of the two folder moves the test noted first.
TEST_F(LedgerTest, MovesOfOneFolderOnTwoSidesApplyWhereverItWent) {
  for (const bool client_first : {false, true}) {
    SCOPED_TRACE(client_first ? "the client's move noted first" : "the colleague's moves noted first");
    VersionLedger ledger;
    ledger.seed(Tree{.files = {{"Team/D0/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}}, .folders = {}});
    ledger.next_burst();
    if (client_first) ledger.moved(Side::kA, "Team/D0", "Team/A0");
    ledger.moved(Side::kServer, "Team/D0", "Team/S0");
    ledger.moved(Side::kServer, "Team/S0/a.txt", "Team/S0/x.txt");
    if (!client_first) ledger.moved(Side::kA, "Team/D0", "Team/A0");
    EXPECT_THAT(ledger.check(tree({{"Team/A0/x.txt", "a1"}, {"Team/A0/b.txt", "b1"}})), IsEmpty());
    EXPECT_THAT(ledger.check(tree({{"Team/S0/x.txt", "a1"}, {"Team/S0/b.txt", "b1"}})), IsEmpty());
    EXPECT_THAT(ledger.check(tree({{"Team/A0/y.txt", "a1"}, {"Team/A0/b.txt", "b1"}})),
                ElementsAre(HasSubstr("is at Team/A0/y.txt, where no move of the users took it")));
  }
}

// Two clients move one folder to the same place, and one of them moves it
// on from there and edits a file in it: the server may take the other
// client's move last, which puts the folder, the edit in it, back where
// both had moved it. Whichever of the moves the test noted first.
TEST_F(LedgerTest, AFolderTwoSidesMovedToOnePlaceMayEndThereThoughOneMovedItOn) {
  for (const bool a_first : {false, true}) {
    SCOPED_TRACE(a_first ? "A's move noted first" : "B's moves noted first");
    VersionLedger ledger;
    ledger.seed(Tree{.files = {{"Team/D0/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}}, .folders = {}});
    ledger.next_burst();
    if (a_first) ledger.moved(Side::kA, "Team/D0", "Team/C0/D9");
    ledger.moved(Side::kB, "Team/D0", "Team/C0/D9");
    ledger.moved(Side::kB, "Team/C0/D9", "Team/D12");
    if (!a_first) ledger.moved(Side::kA, "Team/D0", "Team/C0/D9");
    ASSERT_TRUE(ledger.destroyed("a1", Side::kB, "Team/D12/a.txt"));
    ASSERT_TRUE(ledger.written("a2", Side::kB, "Team/D12/a.txt"));
    EXPECT_THAT(ledger.check(tree({{"Team/C0/D9/a.txt", "a2"}, {"Team/C0/D9/b.txt", "b1"}})), IsEmpty());
    EXPECT_THAT(ledger.check(tree({{"Team/D12/a.txt", "a2"}, {"Team/D12/b.txt", "b1"}})), IsEmpty());
    EXPECT_THAT(ledger.check(tree({{"Team/C0/D7/a.txt", "a2"}, {"Team/C0/D9/b.txt", "b1"}})),
                ElementsAre(HasSubstr("is at Team/C0/D7/a.txt, where no move of the users took it")));
  }
}

// A user's edit meets a colleague's edit and rename of the file: the
// user's version is kept as a conflicted copy beside the file where the
// colleague put it, under the name the user knew it by (or the new one).
TEST_F(LedgerTest, AConflictedCopyMayStandWhereAColleagueMovedTheFile) {
  ASSERT_TRUE(ledger_.destroyed("a1", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a2", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a3", Side::kServer, "Team/D0/a.txt"));
  ledger_.moved(Side::kServer, "Team/D0/a.txt", "Team/D1/x.txt");
  for (const char* copy : {"Team/D1/a (conflicted 2024-05-01).txt", "Team/D1/x (conflicted 2024-05-01).txt",
                           "Team/D0/a (conflicted 2024-05-01).txt"}) {
    SCOPED_TRACE(copy);
    EXPECT_THAT(ledger_.check(tree({{"Team/D1/x.txt", "a3"}, {copy, "a2"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
  }
  for (const char* copy : {"Team/D9/a (conflicted 2024-05-01).txt", "Team/D1/q (conflicted 2024-05-01).txt",
                           "Team/D1/a.txt"}) {
    SCOPED_TRACE(copy);
    EXPECT_THAT(ledger_.check(tree({{"Team/D1/x.txt", "a3"}, {copy, "a2"}, {"Team/D0/b.txt", "b1"}})),
                ElementsAre(HasSubstr("where no move of the users took it")));
  }
}

// A user renames a file in its folder while a colleague moves it, or the
// folder it is in, elsewhere: the rename is made where the file is then,
// the colleague's folder and the user's name. A move of the user's to
// another folder takes the file there whole, not in part.
TEST_F(LedgerTest, ARenameInItsFolderOfAFileAColleagueMovedIsMadeWhereTheFileIs) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> colleague_moves;
    std::string user_to;
    std::vector<std::string> fine;
    std::string wrong;
  };
  const Case cases[] = {
      {"the file moved",
       {{"Team/D0/a.txt", "Team/D1/a.txt"}},
       "Team/D0/x.txt",
       {"Team/D1/x.txt", "Team/D1/a.txt", "Team/D0/x.txt"},
       "Team/D1/y.txt"},
      {"its folder moved, then the file",
       {{"Team/D0", "Team/E0"}, {"Team/E0/a.txt", "Team/E0/D3/a.txt"}},
       "Team/D0/x.txt",
       {"Team/E0/D3/x.txt", "Team/E0/x.txt", "Team/E0/D3/a.txt"},
       "Team/D0/D3/x.txt"},
      {"the user's move to another folder",
       {{"Team/D0/a.txt", "Team/D1/a.txt"}},
       "Team/D2/x.txt",
       {"Team/D2/x.txt", "Team/D1/a.txt"},
       "Team/D1/x.txt"},
  };
  for (const Case& c : cases) {
    for (const bool user_first : {false, true}) {
      SCOPED_TRACE(c.name + (user_first ? ", the user's move noted first" : ", the colleague's noted first"));
      VersionLedger ledger;
      ledger.seed(Tree{.files = {{"Team/D0/a.txt", "a1"}}, .folders = {}});
      ledger.next_burst();
      if (user_first) ledger.moved(Side::kB, "Team/D0/a.txt", c.user_to);
      for (const auto& [from, to] : c.colleague_moves) ledger.moved(Side::kServer, from, to);
      if (!user_first) ledger.moved(Side::kB, "Team/D0/a.txt", c.user_to);
      for (const std::string& fine : c.fine) {
        SCOPED_TRACE(fine);
        EXPECT_THAT(ledger.check(tree({{fine, "a1"}})), IsEmpty());
      }
      EXPECT_THAT(ledger.check(tree({{c.wrong, "a1"}})),
                  ElementsAre(HasSubstr("is at " + c.wrong + ", where no move of the users took it")));
    }
  }
}

// A write through a file the client replaced meanwhile may survive as a
// conflicted copy, or not at all.
TEST_F(LedgerTest, AVersionThatMayHaveBeenWrittenMayBeThereOrNot) {
  ASSERT_TRUE(ledger_.written_maybe("a1+line", Side::kB, "Team/D0/a.txt"));
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"},
                                  {"Team/D0/a (conflicted copy).txt", "a1+line"},
                                  {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D9/a.txt", "a1+line"}, {"Team/D0/b.txt", "b1"}})),
              ElementsAre(HasSubstr("is at Team/D9/a.txt, where no move of the users took it")));
  // Written through the file after a colleague's rename moved it here: the
  // write replaced the version it was made on.
  ledger_.moved(Side::kServer, "Team/D0/a.txt", "Team/D0/x.txt");
  ledger_.maybe_destroyed("a1");
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/x.txt", "a1+line"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
}

TEST_F(LedgerTest, ADeleteMetByAMoveOnAnotherSideMayComeBack) {
  ASSERT_TRUE(ledger_.destroyed("b1", Side::kA, "Team/D0/b.txt"));
  ledger_.moved(Side::kB, "Team/D0/b.txt", "Team/D0/c.txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D0/c.txt", "b1"}})), IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}})), IsEmpty());
}

// The same for a version kept as a conflicted copy: a colleague deletes
// the copy while a user renames it.
TEST_F(LedgerTest, ADeletedConflictedCopyThatAnotherSideRenamedMayComeBack) {
  ASSERT_TRUE(ledger_.destroyed("a1", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a2", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.written("a3", Side::kServer, "Team/D0/a.txt"));
  ledger_.next_burst();
  ASSERT_TRUE(ledger_.destroyed("a2", Side::kServer, "Team/D0/a (conflicted 2024-05-01).txt"));
  ledger_.moved(Side::kB, "Team/D0/a (conflicted 2024-05-01).txt", "Team/D0/A (conflicted 2024-05-01).txt");
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a3"},
                                  {"Team/D0/A (conflicted 2024-05-01).txt", "a2"},
                                  {"Team/D0/b.txt", "b1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a3"}, {"Team/D0/b.txt", "b1"}})), IsEmpty());
}

TEST_F(LedgerTest, AFileMadeInAFolderAnotherClientDeletedMayGoWithIt) {
  ASSERT_TRUE(ledger_.written("n1", Side::kB, "Team/D0/new.txt"));
  ASSERT_TRUE(ledger_.destroyed("a1", Side::kA, "Team/D0/a.txt"));
  ASSERT_TRUE(ledger_.destroyed("b1", Side::kA, "Team/D0/b.txt"));
  ledger_.folder_deleted(Side::kA, "Team/D0");
  EXPECT_THAT(ledger_.check(tree({})), IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/new.txt", "n1"}})), IsEmpty());
}

// A version every client had (written in an earlier burst), moved into a
// folder that another client removes, empty as it saw it, in the same
// burst, must stay; one written into that folder on its way may go.
TEST_F(LedgerTest, AFileMadeOrMovedIntoAFolderAnotherClientDeletedStays) {
  ASSERT_TRUE(ledger_.written("n1", Side::kB, "Team/D1/new.txt"));
  ledger_.next_burst();
  ledger_.moved(Side::kB, "Team/D1/new.txt", "Team/D2/new.txt");
  ledger_.moved(Side::kServer, "Team/D0/b.txt", "Team/D2/b.txt");
  ASSERT_TRUE(ledger_.written("w1", Side::kB, "Team/D2/on-its-way.txt"));
  ledger_.folder_deleted(Side::kA, "Team/D2");

  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}})),
              UnorderedElementsAre(HasSubstr("(written by S at Team/D0/b.txt in burst 0) is lost"),
                                   HasSubstr("(written by B at Team/D1/new.txt in burst 1) is lost")));
  // Kept where it was moved, or sent again from where the deleting client had it.
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D2/b.txt", "b1"}, {"Team/D2/new.txt", "n1"}})),
              IsEmpty());
  EXPECT_THAT(ledger_.check(tree({{"Team/D0/a.txt", "a1"}, {"Team/D0/b.txt", "b1"}, {"Team/D1/new.txt", "n1"},
                                  {"Team/D2/on-its-way.txt", "w1"}})),
              IsEmpty());
}

}  // namespace
}  // namespace quenzil::testkit::mirror
