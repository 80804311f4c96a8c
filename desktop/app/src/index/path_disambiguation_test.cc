/*
 * Checks how disambiguate_item_paths numbers paths that collide only in case, over item maps built
 * from plain file records. Each case lists the expected item id to replacement path pairs, and
 * items missing from the result keep their paths. The held predicate decides which member keeps
 * the name; kNothingHeld leaves the choice to item id order.
 */
#include "app/src/index/path_disambiguation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenzil::app {
namespace {

using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using Items = store::ItemMap;

// Only id, path and revision matter to the numbering; the default revision "r1" makes a file.
store::LocalItemState file(std::string id, std::string path, std::string revision = "r1") {
  store::LocalItemState item;
  item.item_id = std::move(id);
  item.path = std::move(path);
  item.revision_id = std::move(revision);
  return item;
}

Items items_of(std::initializer_list<store::LocalItemState> list) {
  Items items;
  for (const auto& item : list) items.emplace(item.item_id, item);
  return items;
}

// With nothing held, the member with the smallest item id keeps its path.
const HeldUnderOwnPath kNothingHeld = [](std::string_view, std::string_view) { return false; };

TEST(DisambiguateItemPaths, NumbersAllButOneOfAGroupAndPrefersTheHeldMember) {
  const Items items = items_of({file("b", "Docs/Report.pdf"), file("a", "docs/report.pdf")});
  // "a" sorts before "b", so "b" is numbered.
  EXPECT_THAT(disambiguate_item_paths(items, kNothingHeld),
              UnorderedElementsAre(Pair("b", "Docs/Report (2).pdf")));
  const HeldUnderOwnPath b_held = [](std::string_view id, std::string_view path) {
    return id == "b" && path == "Docs/Report.pdf";
  };
  // Held under its own path, "b" comes first, and "a" is numbered instead.
  EXPECT_THAT(disambiguate_item_paths(items, b_held),
              UnorderedElementsAre(Pair("a", "docs/report (2).pdf")));
}

TEST(DisambiguateItemPaths, SkipsNamesThatAreTakenAndSharesTheCounter) {
  const Items items = items_of(
      {file("1", "a.txt"), file("2", "A.txt"), file("3", "a.TXT"), file("4", "a (2).txt")});
  // Items 1, 2 and 3 share one counter: 2 tries "A (2).txt", which folds to item 4's path, so it
  // takes "A (3).txt", and 3 then gets 4.
  EXPECT_THAT(disambiguate_item_paths(items, kNothingHeld),
              UnorderedElementsAre(Pair("2", "A (3).txt"), Pair("3", "a (4).TXT")));
}

TEST(DisambiguateItemPaths, LeadingSlashesFoldersAndTombstonesDoNotCount) {
  store::LocalItemState gone = file("3", "X.TXT");
  gone.deleted = true;
  const Items items = items_of({file("1", "/x.txt"), file("2", "x.txt"), gone,
                                file("4", "A", ""), file("5", "a", "folder:a"), file("6", "", "r")});
  // "/x.txt" and "x.txt" collide once the leading slash is dropped, and 1 keeps its path; deleted,
  // folder and empty-path items are not grouped.
  EXPECT_THAT(disambiguate_item_paths(items, kNothingHeld),
              UnorderedElementsAre(Pair("2", "x (2).txt")));
}

TEST(DisambiguateItemPaths, NamesTheCandidateByItsLastDot) {
  const Items items = items_of({
      file("1", "archive.tar.gz"), file("2", "ARCHIVE.tar.gz"),
      file("3", ".bashrc"), file("4", ".BASHRC"),
      file("5", "file."), file("6", "FILE."),
      file("7", "dir.v2/Plain"), file("8", "dir.v2/plain"),
  });
  // The stem ends at the name's last dot; a dot at the start does not split the name, a dot at the
  // end leaves an empty extension, and dots in folder names are ignored.
  EXPECT_THAT(disambiguate_item_paths(items, kNothingHeld),
              UnorderedElementsAre(Pair("2", "ARCHIVE.tar (2).gz"), Pair("4", ".BASHRC (2)"),
                                   Pair("6", "FILE (2)."), Pair("8", "dir.v2/plain (2)")));
}

TEST(DisambiguateItemPaths, FoldsCaseByTheFullUnicodeMapping) {
  // U+212A KELVIN SIGN lower-cases to an ASCII "k"; "Ä" to "ä".
  const Items items = items_of({file("1", "\u212A.txt"), file("2", "k.txt"),
                                file("3", "Äpfel.txt"), file("4", "äpfel.txt"),
                                file("5", "Straße"), file("6", "STRASSE")});
  // This is lower-casing, not case folding: "ß" stays "ß", so "Straße" and "STRASSE" do not
  // collide.
  EXPECT_THAT(disambiguate_item_paths(items, kNothingHeld),
              UnorderedElementsAre(Pair("2", "k (2).txt"), Pair("4", "äpfel (2).txt")));
}

TEST(DisambiguateItemPaths, ANumberedNameSkipsThePathsOfOtherGroups) {
  // "B" would become "B (2)", a path the second group already takes.
  const Items items = items_of({file("1", "b"), file("2", "B"), file("3", "b (2)"),
                                file("4", "B (2)")});
  // In the other group, "b (2)" keeps its path and "B (2)" becomes "B (2) (2)".
  EXPECT_THAT(disambiguate_item_paths(items, kNothingHeld), UnorderedElementsAre(Pair("4", "B (2) (2)"), Pair("2", "B (3)")));
}

TEST(DisambiguateItemPaths, NothingForDistinctPaths) {
  // With no collision, nothing is returned.
  EXPECT_THAT(disambiguate_item_paths(items_of({file("1", "a"), file("2", "b")}), kNothingHeld),
              IsEmpty());
}

}  // namespace
}  // namespace quenzil::app
