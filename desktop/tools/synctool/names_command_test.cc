// The `names` command: its rules run in process, its wiring through the built tool.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "in_process_tool.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using quenzil::testkit::ProcessResult;

// Puts the "names" command word in front of the operation and its arguments.
std::vector<std::string> names_line(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"names"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Runs in process; run_program below starts the built program with the same words.
ProcessResult run(const std::vector<std::string>& args) {
  return quenzil::tools::run_tool_in_process(names_line(args));
}

// The built tool, as a user runs it.
ProcessResult run_program(const std::vector<std::string>& args) {
  return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, names_line(args));
}

TEST(NamesCommand, PrintsEachRuleAsOneJsonLine) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Expected: forbidden characters become "_" and a trailing dot is dropped; a reserved device
  // stem such as COM1 gets "_"; in a relative path, backslashes become "/", the leading separator
  // is dropped and an empty last part becomes "_"; a recycled "$R" file is placed on the root's
  // drive, with its "$I" info file beside it, and an "$I" input gives null; a rename target inside
  // the root is a Move with a root-relative path, one into the recycle bin is a Delete, and a "~$"
  // name is Ignore; a source outside the root gives a null source.
  const Case cases[] = {
      {{"sanitize-file-name", "a:b?.txt."}, R"({"op":"sanitize-file-name","input":"a:b?.txt.","result":"a_b_.txt"})"},
      {{"sanitize-file-name", "COM1.tar.gz"}, R"({"op":"sanitize-file-name","input":"COM1.tar.gz","result":"COM1_.tar.gz"})"},
      {{"sanitize-relative-path", "/A\\B:C/"},
       R"({"op":"sanitize-relative-path","input":"/A\\B:C/","result":"A/B_C/_"})"},
      {{"is-ignored", "~$Report.docx"}, R"({"op":"is-ignored","input":"~$Report.docx","result":true})"},
      {{"is-ignored", "notes.TMP"}, R"({"op":"is-ignored","input":"notes.TMP","result":false})"},
      {{"recycle-bin-paths", "\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt", "C:\\Users\\me\\Sync"},
       R"({"op":"recycle-bin-paths","input":"\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt","root":"C:\\Users\\me\\Sync",)"
       R"("result":{"recycled":"C:\\$Recycle.Bin\\S-1-5-21-1\\$RAB12CD.txt","info":"C:\\$Recycle.Bin\\S-1-5-21-1\\$IAB12CD.txt"}})"},
      {{"recycle-bin-paths", "\\$Recycle.Bin\\S-1\\$I12.txt", "C:\\Sync"},
       R"({"op":"recycle-bin-paths","input":"\\$Recycle.Bin\\S-1\\$I12.txt","root":"C:\\Sync","result":null})"},
      {{"classify-rename-target", "C:\\Sync", "C:\\Sync\\a.txt", "C:\\Sync\\Docs\\b.txt"},
       R"({"op":"classify-rename-target","root":"C:\\Sync","from":"C:\\Sync\\a.txt","to":"C:\\Sync\\Docs\\b.txt",)"
       R"("source":"/a.txt","result":{"kind":"Move","to":"/Docs/b.txt"}})"},
      {{"classify-rename-target", "C:\\Sync", "C:\\Sync\\a.txt", "C:\\$Recycle.Bin\\S-1\\$Rx.txt"},
       R"({"op":"classify-rename-target","root":"C:\\Sync","from":"C:\\Sync\\a.txt","to":"C:\\$Recycle.Bin\\S-1\\$Rx.txt",)"
       R"("source":"/a.txt","result":{"kind":"Delete"}})"},
      {{"classify-rename-target", "C:\\Sync", "C:\\Other\\a.txt", "C:\\Sync\\~$a.txt"},
       R"({"op":"classify-rename-target","root":"C:\\Sync","from":"C:\\Other\\a.txt","to":"C:\\Sync\\~$a.txt",)"
       R"("source":null,"result":{"kind":"Ignore"}})"},
  };
  for (const Case& c : cases) {
    // The trace names the case by its operation and first argument.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A successful run writes nothing to stderr.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
  }
}

// A part file is ignored by its mark, not by its name: the client's own
// (also one a killed download left) is, a user's file called so is not.
TEST(NamesCommand, IsIgnoredKnowsTheClientsPartFilesByTheirMark) {
  quenzil::testkit::TempDir dir;
  const std::string own = dir.file("report.qzpart").string();
  const std::string users = dir.file("mine.qzpart").string();
  std::ofstream(own) << "half of it";
  std::ofstream(users) << "a user's file";
  // Only the client's own file gets the "user.quenzil.part" extended attribute, whose 10-byte
  // value is "report.txt"; the test stops if the file system refuses it.
  ASSERT_EQ(::setxattr(own.c_str(), "user.quenzil.part", "report.txt", 10, 0), 0);
  // The user's file and a file that does not exist share the suffix but lack the mark, so both are
  // expected not to be ignored.
  for (const auto& [input, ignored] : {std::pair{own, true}, {users, false}, {dir.file("gone.qzpart").string(), false}}) {
    SCOPED_TRACE(input);
    const ProcessResult r = run({"is-ignored", input});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // ordered_json keeps keys in insertion order, so the expected text matches the command's field
    // order.
    const nlohmann::ordered_json want{{"op", "is-ignored"}, {"input", input}, {"result", ignored}};
    EXPECT_EQ(r.out, want.dump() + "\n");
  }
}

TEST(NamesCommand, TextThatIsNotUtf8IsShownReplaced) {
  // "\xff" is not valid UTF-8; in both input and result it prints as U+FFFD (EF BF BD), while ":"
  // is still replaced by "_".
  const ProcessResult r = run_program({"sanitize-file-name", "a\xff:b"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"op\":\"sanitize-file-name\",\"input\":\"a\xEF\xBF\xBD:b\",\"result\":\"a\xEF\xBF\xBD_b\"}\n");
}

TEST(NamesCommand, AnUnknownOperationOrAWrongNumberOfArgumentsShowsTheUsage) {
  // No words, an unknown operation, and too few words for an operation all give exit code 2, with
  // the usage on stderr and nothing on stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"shout", "x"}, {"is-ignored"}, {"classify-rename-target", "C:\\Sync", "x"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: quenzil-synctool names OP ARG..."), std::string::npos) << r.err;
  }
}

}  // namespace
