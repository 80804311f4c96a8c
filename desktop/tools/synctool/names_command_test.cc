// Runs the built quenzil-synctool's `names` command as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"

namespace {

using quenzil::testkit::ProcessResult;

ProcessResult run(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"names"};
  all.insert(all.end(), args.begin(), args.end());
  return quenzil::testkit::run_process(QUENZIL_SYNCTOOL_PATH, all);
}

TEST(NamesCommand, PrintsEachRuleAsOneJsonLine) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"sanitize-file-name", "a:b?.txt."}, R"({"op":"sanitize-file-name","input":"a:b?.txt.","result":"a_b_.txt"})"},
      {{"sanitize-file-name", "COM1.tar.gz"}, R"({"op":"sanitize-file-name","input":"COM1.tar.gz","result":"COM1_.tar.gz"})"},
      {{"sanitize-relative-path", "/A\\B:C/"},
       R"({"op":"sanitize-relative-path","input":"/A\\B:C/","result":"A/B_C/_"})"},
      {{"is-ignored", "~$Report.docx"}, R"({"op":"is-ignored","input":"~$Report.docx","result":true})"},
      {{"is-ignored", "notes.TMP"}, R"({"op":"is-ignored","input":"notes.TMP","result":false})"},
      {{"is-ignored", "report.qzpart"}, R"({"op":"is-ignored","input":"report.qzpart","result":true})"},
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
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
  }
}

TEST(NamesCommand, TextThatIsNotUtf8IsShownReplaced) {
  const ProcessResult r = run({"sanitize-file-name", "a\xff:b"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"op\":\"sanitize-file-name\",\"input\":\"a\xEF\xBF\xBD:b\",\"result\":\"a\xEF\xBF\xBD_b\"}\n");
}

TEST(NamesCommand, AnUnknownOperationOrAWrongNumberOfArgumentsShowsTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"shout", "x"}, {"is-ignored"}, {"classify-rename-target", "C:\\Sync", "x"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: quenzil-synctool names OP ARG..."), std::string::npos) << r.err;
  }
}

}  // namespace
