/*
 * Runs scripts through a SimShell against a ScriptedProvider on a simulator driven by a manual
 * clock, and checks the JSON lines printed. The fixture registers and connects a root holding
 * top.txt, Docs, Docs/a.txt and Docs/b.bin. run() parses each printed line, and the tests tell
 * results from events by the "line" key that only results carry. The tests cover a full session,
 * quoted words and syntax errors, and commands added by a caller.
 */
#include "sync-client-windows-cfapi/platform/sim/shell_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "sync-client-windows-cfapi/platform/sim/sim_shell.h"
#include "testing/cfapi_platform/scripted_provider.h"
#include "testing/temp_dir.h"

namespace quenzil::cfapi::platform {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedProvider;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// The comment and the blank line are skipped, so the fourteen operations land at results[0] to
// results[13]; "bogus" and the one-word read are there to cause the unknown_command and usage
// errors.
constexpr std::string_view kScript = R"(# a session with the scripted provider
list
read Docs/a.txt 0 5
write Docs/new.txt "hello\nworld"
rm top.txt

mv Docs/a.txt Docs/renamed.txt
free Docs/renamed.txt
fail execute Docs/renamed.txt 0x80070005
read Docs/renamed.txt 0 5
pin Docs on
hold Docs/b.bin
close Docs/b.bin
dump
bogus
read onlyone
)";

class ShellScriptTest : public ::testing::Test {
 protected:
  ShellScriptTest() {
    std::filesystem::create_directories(root());
    SimOptions options;
    options.outside_dir = dir_.path() / "outside";
    // With a manual clock, a settle that waits out the answer time blocks until the test advances
    // the clock.
    options.answer_timeout = 60s;
    options.clock = &clock_;
    sim_ = std::make_unique<SimPlatform>(options);
    provider_ = std::make_unique<ScriptedProvider>(*sim_, root());
    provider_->put_file("top.txt", "top file", "r1");
    provider_->put_folder("Docs");
    provider_->put_file("Docs/a.txt", std::string(10'000, 'a'), "r7");
    provider_->put_file("Docs/b.bin", std::string(70'000, 'b'), "r8");
    EXPECT_TRUE(provider_->register_root());
    EXPECT_TRUE(provider_->connect());
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }

  // Every line of the output, each of which must be a JSON object.
  std::vector<Json> run(std::string_view script, ScriptSummary& summary,
                        std::span<const ScriptCommand> extra = {}) {
    SimShell shell(*sim_, root());
    std::istringstream in{std::string(script)};
    std::ostringstream out;
    summary = run_shell_script(shell, in, out, extra);
    std::vector<Json> lines;
    std::istringstream printed(out.str());
    for (std::string line; std::getline(printed, line);) {
      const Json parsed = Json::parse(line, nullptr, false);
      EXPECT_TRUE(parsed.is_object()) << line;
      lines.push_back(parsed);
    }
    return lines;
  }

  testkit::TempDir dir_;
  base::ManualClock clock_{1'000'000};
  std::unique_ptr<SimPlatform> sim_;
  std::unique_ptr<ScriptedProvider> provider_;
};

const Json* find_item(const Json& dump, std::string_view path) {
  for (const Json& item : dump["items"]) {
    if (item["path"] == path) return &item;
  }
  return nullptr;
}

TEST_F(ShellScriptTest, AScriptDrivesTheProviderEndToEndAndPrintsOneJsonObjectALine) {
  ScriptSummary summary;
  std::vector<Json> lines;
  // The script runs on its own thread because the read that never gets an answer leaves it waiting
  // on the manual clock.
  std::thread runner([&] { lines = run(kScript, summary); });
  // The read's fetch is answered with the failure fail_next left; the
  // provider leaves it at that, and the answer time runs out.
  ASSERT_TRUE(provider_->wait_for_answer(kHrAccessDenied, 10s));
  // await_blocked(1) makes sure the runner is already waiting before the clock moves, so advancing
  // by 60'000 runs out the 60 s answer time and does not advance too early.
  ASSERT_TRUE(clock_.await_blocked(1));
  clock_.advance(60'000);
  runner.join();
  ASSERT_FALSE(lines.empty());

  // The results, in the order of the script, each after the events it caused.
  std::vector<Json> results;
  std::vector<std::vector<Json>> before;  // the events printed before each result
  std::vector<Json> pending;
  // Events come before the result they belong to, so each result takes the events gathered since
  // the previous one.
  for (const Json& line : lines) {
    if (line.contains("line")) {
      results.push_back(line);
      before.push_back(std::exchange(pending, {}));
    } else {
      pending.push_back(line);
    }
  }
  std::vector<std::string> ops;
  for (const Json& result : results) ops.push_back(result["op"]);
  EXPECT_THAT(ops, ::testing::ElementsAre("list", "read", "write", "rm", "mv", "free", "fail", "read", "pin", "hold",
                                          "close", "dump", "bogus", "read"));
  auto has_event = [](const std::vector<Json>& events, std::string_view event, std::string_view kind,
                      std::string_view path) {
    for (const Json& e : events) {
      const std::string key = e["event"] == "callback" ? "type" : "operation";
      if (e["event"] == event && e.value(key, "") == kind && e["path"] == path) return true;
    }
    return false;
  };

  // Two entries: top.txt and the Docs folder.
  EXPECT_EQ(results[0]["entries"].size(), 2u);
  EXPECT_TRUE(has_event(before[0], "callback", "FETCH_PLACEHOLDERS", ""));
  EXPECT_TRUE(has_event(before[0], "execute", "TRANSFER_PLACEHOLDERS", ""));

  EXPECT_EQ(results[1]["text"], "aaaaa");
  EXPECT_TRUE(has_event(before[1], "callback", "FETCH_DATA", "Docs/a.txt"));
  EXPECT_TRUE(has_event(before[1], "execute", "TRANSFER_DATA", "Docs/a.txt"));
  bool progress = false;
  // The progress reports all 10'000 bytes of a.txt, though the read asked for 5.
  for (const Json& e : before[1]) progress = progress || (e["event"] == "progress" && e["completed"] == 10'000);
  EXPECT_TRUE(progress);

  // 11 bytes, because the quoted TEXT "hello\nworld" is unescaped into a real newline.
  EXPECT_EQ(results[2]["bytes"], 11);
  EXPECT_TRUE(has_event(before[2], "callback", "NOTIFY_FILE_CLOSE_COMPLETION", "Docs/new.txt"));
  EXPECT_EQ(results[3]["ok"], true);
  EXPECT_TRUE(has_event(before[3], "ack", "ACK_DELETE", "top.txt"));
  EXPECT_TRUE(has_event(before[4], "callback", "NOTIFY_RENAME_COMPLETION", "Docs/renamed.txt"));
  EXPECT_TRUE(has_event(before[5], "ack", "ACK_DEHYDRATE", "Docs/renamed.txt"));

  // The injected failure makes the provider's answer fail; it never
  // answers again, so the read fails and the oracle names the request.
  EXPECT_EQ(results[7]["ok"], false);
  EXPECT_EQ(results[7]["error"], "EIO");
  bool refused = false;
  bool named = false;
  for (const Json& e : before[7]) {
    refused = refused || (e["event"] == "execute" && e["result"] == "0x80070005");
    named = named || (e["event"] == "violation" &&
                      e["text"].get<std::string>().find("FETCH_DATA for Docs/renamed.txt") != std::string::npos);
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(named);

  EXPECT_EQ(results[8]["ok"], true);
  const Json& dump = results[11];
  const Json* renamed = find_item(dump, "Docs/renamed.txt");
  ASSERT_NE(renamed, nullptr);
  // The renamed file keeps a.txt's identity, takes the pin from Docs, and has all 10'000 bytes
  // present again after the failed read.
  EXPECT_EQ((*renamed)["identity"], "r7");
  EXPECT_EQ((*renamed)["pin"], "pinned");
  EXPECT_EQ((*renamed)["present"], Json::parse("[[0,10000]]"));
  EXPECT_EQ(find_item(dump, "top.txt"), nullptr);
  EXPECT_EQ((*find_item(dump, "Docs/new.txt"))["placeholder"], false);

  EXPECT_EQ(results[12]["error"], "unknown_command");
  EXPECT_EQ(results[13]["error"], "usage");
  EXPECT_THAT(results[13]["message"].get<std::string>(), HasSubstr("read PATH OFFSET LENGTH"));

  EXPECT_EQ(lines.back()["event"], "end");
  EXPECT_EQ(lines.back()["operations"], 14);
  EXPECT_EQ(summary.operations, 14u);
  // Three failures: the second read, bogus and the one-word read; the single violation is the
  // request that was never answered.
  EXPECT_EQ(summary.failed, 3u);
  EXPECT_EQ(summary.violations, 1u);
  sim_->clear_violations();
}

TEST_F(ShellScriptTest, WordsMayBeJsonStringsAndBadLinesAreReported) {
  ScriptSummary summary;
  // The first line's TEXT ends with two spaces that rest_of_line trims, leaving the 9 bytes "some
  // text"; the third line's string is never closed.
  const auto lines = run("write \"with space.txt\" some text  \nread \"with space.txt\" 0 100\nread \"open 0 1\n",
                         summary);
  std::vector<Json> results;
  bool closed = false;  // printed with the events the write caused, before its result
  for (const Json& line : lines) {
    if (line.contains("line")) results.push_back(line);
    // Only events before the first result are checked, so closed proves the close callback came
    // before the write's result.
    if (results.empty() && line.value("type", "") == "NOTIFY_FILE_CLOSE_COMPLETION") {
      closed = line["path"] == "with space.txt";
    }
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[0]["bytes"], 9);
  EXPECT_TRUE(closed);
  EXPECT_EQ(results[1]["text"], "some text");
  EXPECT_EQ(results[2]["error"], "syntax");
  // Only the syntax line fails.
  EXPECT_EQ(summary.failed, 1u);
}

TEST_F(ShellScriptTest, ACallersCommandsJoinTheBuiltInOnesAndReplaceThoseOfTheirName) {
  std::vector<std::string> seen;
  const std::vector<ScriptCommand> extra = {
      {"note", 1, 2, "note WORD [WORD]",
       [&](FileManager&, const std::vector<ScriptWord>& words, std::string_view, nlohmann::ordered_json& result) {
         for (const ScriptWord& word : words) seen.push_back(word.text);
         result["ok"] = true;
       }},
      {"dump", 0, 0, "dump",
       [](FileManager&, const std::vector<ScriptWord>&, std::string_view, nlohmann::ordered_json& result) {
         put_script_failure(result, ShellError{EPERM, "no dumps here"});
       }},
  };
  ScriptSummary summary;
  // note with no words is below its minimum of 1, dump is replaced by the caller's version, and
  // list stays built-in.
  const auto lines = run("note one \"two words\"\nnote\ndump\nlist\n", summary, extra);
  std::vector<Json> results;
  for (const Json& line : lines) {
    if (line.contains("line")) results.push_back(line);
  }
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two words"}));
  EXPECT_EQ(results[1]["error"], "usage");
  EXPECT_EQ(results[1]["message"], "usage: note WORD [WORD]");
  EXPECT_EQ(results[2]["error"], "EPERM");
  EXPECT_EQ(results[2]["message"], "no dumps here");
  EXPECT_EQ(results[3]["ok"], true);  // the built-in ones stay
  // The usage error and the replaced dump's EPERM are the two failures.
  EXPECT_EQ(summary.failed, 2u);
}

}  // namespace
}  // namespace quenzil::cfapi::platform
